// Set-up dialogs: the clock (hour, minute, day, month, year) and the wheel radius, entered from
// the keypad inside the dialog frame. Key 0 steps a field down, 1 up, 2 and 3 the radius by ten;
// F ends a field and confirms at the end, C at the end runs the dialog again from its start.

#include "api.h"
#include "keypad.h"
#include "lcd.h"
#include "pantallas.h"
#include "proyecto.h"
#include "rtc.h"

namespace {

bool pulsada(uint8 tecla)
{
    return keypad_status(tecla) == KEY_DOWN;
}

// One field: redrawn on every pass, stepped once per press on the key's release, until F.
// With `decenas` the keys 2 and 3 step by ten, stopping at the ends of the range.
uint32 campo(uint16 x, uint16 y, uint32 valor, uint32 min, uint32 max, bool decenas)
{
    while (!pulsada(KEYPAD_KEYF)) {
        dos_cifras_x2(x, y, valor);
        if (pulsada(KEYPAD_KEY0)) {
            keypad_wait_keyup(KEYPAD_KEY0);
            valor = valor == min ? max : valor - 1;
        }
        if (pulsada(KEYPAD_KEY1)) {
            keypad_wait_keyup(KEYPAD_KEY1);
            valor = valor == max ? min : valor + 1;
        }
        if (decenas) {
            if (pulsada(KEYPAD_KEY2)) {
                keypad_wait_keyup(KEYPAD_KEY2);
                valor = valor < min + 10 ? min : valor - 10;
            }
            if (pulsada(KEYPAD_KEY3)) {
                keypad_wait_keyup(KEYPAD_KEY3);
                valor = valor + 10 > max ? max : valor + 10;
            }
        }
    }
    keypad_wait_keyup(KEYPAD_KEYF);
    return valor;
}

uint8 campo8(uint16 x, uint16 y, uint8 valor, uint8 min, uint8 max)
{
    return static_cast<uint8>(campo(x, y, valor, min, max, false));
}

// The end of a dialog: true when the rider restarts it (key C), false once F confirms. The
// restart runs again in place, so one F confirms however many restarts came before.
bool reiniciar(void)
{
    texto(20, 144, "Pulse ok para confirmar");
    texto(20, 160, "Pulse atras para volver");
    while (!pulsada(KEYPAD_KEYF)) {
        if (pulsada(KEYPAD_KEYC)) {
            keypad_wait_keyup(KEYPAD_KEYC);
            lcd_refresh();
            return true;
        }
    }
    return false;
}

// Days in the month for the two-digit years 2000 to 2099: 29 in February of a leap year.
uint8 dias_mes(uint8 mes, uint8 anio)
{
    if (mes == 2) return anio % 4 == 0 ? 29 : 28;
    if (mes == 4 || mes == 6 || mes == 9 || mes == 11) return 30;
    return 31;
}

}  // namespace

extern "C" {

API void iniciar_reloj2(rtc_time_t rtc_time)
{
    do {
        uint8 hora = 0, minuto = 0, dia = 1, mes = 1, anio = 16;
        texto(20, 16, "Introduzca la hora inicial");
        hora = campo8(20, 32, hora, 0, 23);
        lcd_putchar_x2(52, 32, BLACK, ':');
        minuto = campo8(68, 32, minuto, 0, 59);
        texto(20, 64, "Introduzca la fecha: (dd/mm/aa)");
        dia = campo8(20, 80, dia, 1, 31);
        lcd_putchar_x2(52, 80, BLACK, '/');
        mes = campo8(66, 80, mes, 1, 12);
        lcd_putchar_x2(98, 80, BLACK, '/');
        anio = campo8(112, 80, anio, 0, 99);

        uint8 tope = dias_mes(mes, anio);
        if (dia > tope) dia = tope;

        rtc_time.mday = dia;
        rtc_time.mon = mes;
        rtc_time.year = anio;
        rtc_time.hour = hora;
        rtc_time.min = minuto;
        rtc_time.sec = 0;
        rtc_puttime(&rtc_time);
    } while (reiniciar());
    keypad_wait_keyup(KEYPAD_KEYF);
    lcd_refresh();
}

API void getWheel(void)
{
    do {
        uint32 radio = 1;
        texto(20, 16, "Introduzca radio de la rueda");
        texto(20, 32, "(01 a 99 cm)");
        radio = campo(20, 48, radio, 1, 99, true);
        texto(60, 60, "cm");
        longitud = calculaLongitud(radio);
    } while (reiniciar());
    keypad_wait_keyup(KEYPAD_KEYF);
    lcd_refresh();
}

}
