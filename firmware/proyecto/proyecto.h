// The bicycle computer application: ride metrics, screens, stopwatch, set-up dialogs, start-up
// and main loop. Every routine and variable here is reachable by name (extern "C").
#ifndef PROYECTO_H
#define PROYECTO_H

#include "common_types.h"
#include "rtc.h"

// Fixed point: a uint32 v stands for v / 64.
#define PI 0xc9  // 3.140625
#define D1 500000
#define D2 250000
#define D3 125000
#define D4 62500
#define D5 31250
#define D6 15625

extern "C" {

// Ride state (metres, m/s and km/h in the fixed-point format; time in time-base ticks).
extern uint32 longitud;
extern uint32 distancia;
extern uint32 distanciaTotal;
extern uint32 distanciaMaxima;
extern uint32 velocidadMS;
extern uint32 velocidadKH;
extern uint32 velocidadMaxima;
extern volatile uint32 time;
extern volatile uint32 timeOld;
extern volatile boolean wheelTick;

// Screens and stopwatch.
extern uint8 pantalla;  // 0 main, 1 records, 2 stopwatch
extern uint8 estado;    // stopwatch: 0 idle, 1 running
extern uint8 instante;  // y of the next split row: 30, 62, 94, 126
extern uint8 decimas_crono;
extern uint8 segundos_crono;
extern uint8 minutos_crono;
extern uint8 contador;  // touches towards the hidden picture, 0 to 49

// The counters as they stood at the last touch: what a split row shows.
extern uint8 toma_decimas;
extern uint8 toma_segundos;
extern uint8 toma_minutos;

// Ride metrics.
uint32 getEnt(uint32 n);
uint32 getDec(uint32 n);
uint32 calculaLongitud(uint32 radio);  // wheel circumference for a radius in cm
void isr_tick(void) __attribute__((interrupt("IRQ")));
void wheelTickHandler(void) __attribute__((interrupt("IRQ")));

// Screen rendering.
void showDatos(void);
void mostrar_hora(rtc_time_t rtc_time);
void showMaximos(void);
void pintaCuadro(void);
void pintaConf(void);
void lcd_half_clear(void);
void lcd_refresh(void);
uint8 calculaDesplazamiento(uint32 desplaza);

// Stopwatch and touches.
void timer_crono_init(void);
void timer_crono_open_ms(void (*isr)(void));
void timer_crono_close_ms(void);
void crono_ISR(void) __attribute__((interrupt("IRQ")));
void init_ISR_touchpad(void (*isr)(void));
void touchpad_ISR(void);
void showCronometro(void);
void showTomaCronometro(void);

// Set-up dialogs.
void iniciar_reloj2(rtc_time_t rtc_time);
void getWheel(void);

// Main loop and start-up.
void pantalla_principal(rtc_time_t rtc_time);
void pantalla_maximos(void);
void pantalla_cronometro(void);
void pantallaReset(void);
void systemInit(void);
void welcome_window(void);
}

// The main program reads the variables that interrupt routines change afresh at every use.
#define FRESH() asm volatile("" ::: "memory")

#endif
