// Start-up sequence and main loop of the bicycle computer.

#include "api.h"
#include "keypad.h"
#include "lcd.h"
#include "leds.h"
#include "proyecto.h"
#include "rtc.h"
#include "s3cev40.h"
#include "system.h"
#include "timers.h"
#include "ts.h"
#include "uart.h"
#include "wheelEmulator.h"

namespace {

constexpr uint16 PULSACION_TRAYECTO_MS = 3000;  // longer: records reset

const uint8 *fondo(uint32 direccion)
{
    return reinterpret_cast<const uint8 *>(direccion);
}

// After keys A and B: the new screen's wallpaper, a clear panel area and its frames.
void cambio_pantalla(void)
{
    lcd_clear();
    switch (pantalla) {
    case 0: lcd_putWallpaper(fondo(MENU)); break;
    case 1: lcd_putWallpaper(fondo(PREMIO)); break;
    case 2: lcd_putWallpaper(fondo(CRONO)); break;
    default: break;
    }
    lcd_half_clear();
    pintaCuadro();
}

// Back from a dialog: the MENU wallpaper whatever the screen, the wheel at index 0.
void fin_dialogo(void)
{
    lcd_putWallpaper(fondo(MENU));
    lcd_half_clear();
    pintaCuadro();
    startWheelEmulator(wheelTickHandler, 0);
}

}  // namespace

extern "C" {

API void pantalla_principal(rtc_time_t rtc_time)
{
    showDatos();
    mostrar_hora(rtc_time);
}

API void pantalla_maximos(void)
{
    showMaximos();
}

API void pantalla_cronometro(void)
{
    showCronometro();
}

API void pantallaReset(void)
{
    distancia = 0;
    velocidadMS = 0;
    velocidadKH = 0;
    startWheelEmulator(wheelTickHandler, 0);
}

API void systemInit(void)
{
    sys_init();
    uart0_init();
    lcd_init();
    leds_init();
    keypad_init();
    rtc_init();
    ts_init();
    init_ISR_touchpad(touchpad_ISR);
    lcd_clear();
    lcd_on();
    timers_init();
}

API void welcome_window(void)
{
    lcd_putWallpaper(fondo(LOGO));
    ts_wait_down();
    lcd_clear();
}

}

int main(void)
{
    // The record handed to the clock dialog and the main panel; only its weekday reaches the
    // clock, and it is the weekday the clock starts with.
    rtc_time_t rtc_time = {0, 0, 0, 1, 3, 1, 13};
    uint16 tiempo = 0;

    contador = 0;
    distancia = 0;
    longitud = 0;
    velocidadMS = 0;
    velocidadKH = 0;
    distanciaMaxima = 0;
    velocidadMaxima = 0;
    distanciaTotal = 0;
    decimas_crono = 0;
    segundos_crono = 0;
    minutos_crono = 0;
    instante = 30;
    pantalla = 0;
    estado = 0;
    time = 0;
    timeOld = 0;

    systemInit();
    welcome_window();
    pintaConf();
    iniciar_reloj2(rtc_time);
    getWheel();
    lcd_clear();
    rtc_open(isr_tick, 4);
    timer_crono_init();
    timer_crono_open_ms(crono_ISR);
    startWheelEmulator(wheelTickHandler, 0);
    lcd_putWallpaper(fondo(MENU));
    lcd_half_clear();
    pintaCuadro();

    for (;;) {
        FRESH();
        switch (pantalla) {
        case 0: pantalla_principal(rtc_time); break;
        case 1: pantalla_maximos(); break;
        case 2: pantalla_cronometro(); break;
        default: break;
        }

        if (keypad_status(KEYPAD_KEYA) == KEY_DOWN) {
            keypad_wait_keyup(KEYPAD_KEYA);
            FRESH();
            pantalla = pantalla == 0 ? 2 : static_cast<uint8>(pantalla - 1);
            cambio_pantalla();
        }
        if (keypad_status(KEYPAD_KEYB) == KEY_DOWN) {
            keypad_wait_keyup(KEYPAD_KEYB);
            FRESH();
            pantalla = pantalla == 2 ? 0 : static_cast<uint8>(pantalla + 1);
            cambio_pantalla();
        }
        if (keypad_status(KEYPAD_KEYE) == KEY_DOWN) {
            keypad_wait_keyup(KEYPAD_KEYE);
            lcd_clear();
            pintaConf();
            iniciar_reloj2(rtc_time);
            fin_dialogo();
        }
        if (keypad_status(KEYPAD_KEYD) == KEY_DOWN) {
            keypad_wait_keyup(KEYPAD_KEYD);
            lcd_clear();
            pintaConf();
            getWheel();
            fin_dialogo();
        }
        if (keypad_status(KEYPAD_KEYC) == KEY_DOWN) {
            // The first press decides which reset; it takes place after a second press of C.
            keypad_getchartime(&tiempo);
            if (tiempo > PULSACION_TRAYECTO_MS) {
                keypad_wait_keyup(KEYPAD_KEYC);
                distanciaMaxima = 0;
                velocidadMaxima = 0;
                distanciaTotal = 0;
                lcd_half_clear();
                pintaCuadro();
            } else {
                keypad_wait_keyup(KEYPAD_KEYC);
                lcd_half_clear();
                pintaCuadro();
                pantallaReset();
            }
        }
        if (wheelTick) {
            wheelTick = FALSE;
            led_toggle(LEFT_LED);
        }
    }
}

