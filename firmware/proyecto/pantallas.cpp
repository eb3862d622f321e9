// Screen rendering: the live panels of the main and records screens, the frames and clears that
// every screen and dialog uses, and the right alignment of numbers.
//
// The panel occupies x 166 to 319. Double-size numbers are right-aligned: a number whose single
// digit would start at x0 starts at x0 - 16 * calculaDesplazamiento(value).

#include "api.h"
#include "lcd.h"
#include "pantallas.h"
#include "proyecto.h"

namespace {

constexpr uint16 KM_X0 = 224;    // last kilometre digit ends at 239, left of the point
constexpr uint16 SPEED_X0 = 226; // last speed digit ends at 241, left of " Km/h"

// From 10000 km on the kilometres take five cells: the whole block moves right, inside the frame.
constexpr uint32 KM_WIDE = 10000;
constexpr uint16 KM_WIDE_X = 176;

constexpr uint16 SPEED_Y = 122;
constexpr uint16 SPEED_LEFT = 194;   // first cell of a three-digit speed
constexpr uint16 SPEED_INK_BOTTOM = 145;

// Where a double-size number whose single digit would start at x0 starts.
uint16 right_aligned(uint16 x0, uint32 value)
{
    return static_cast<uint16>(x0 - 16 * calculaDesplazamiento(value));
}

// Every pixel from xleft to xright and from yup to ydown (all included) WHITE: a line as thick
// as the rectangle is high.
void wipe(uint16 xleft, uint16 xright, uint16 yup, uint16 ydown)
{
    lcd_draw_hline(xleft, xright, yup, WHITE, static_cast<uint16>(ydown - yup + 1));
}

}  // namespace

void texto(uint16 x, uint16 y, const char *s)
{
    lcd_puts(x, y, BLACK, s);
}

void dos_cifras(uint16 x, uint16 y, uint8 v)
{
    if (v <= 9) {
        lcd_putint(x, y, BLACK, 0);
        lcd_putint(x + 8, y, BLACK, v);
    } else {
        lcd_putint(x, y, BLACK, v);
    }
}

void dos_cifras_x2(uint16 x, uint16 y, uint32 v)
{
    if (v <= 9) {
        lcd_putint_x2(x, y, BLACK, 0);
        lcd_putint_x2(x + 16, y, BLACK, static_cast<int32>(v));
    } else {
        lcd_putint_x2(x, y, BLACK, static_cast<int32>(v));
    }
}

namespace {

void tres_cifras(uint16 x, uint16 y, uint32 v)
{
    if (v <= 9) {
        lcd_putint(x, y, BLACK, 0);
        lcd_putint(x + 8, y, BLACK, 0);
        lcd_putint(x + 16, y, BLACK, static_cast<int32>(v));
    } else if (v <= 99) {
        lcd_putint(x, y, BLACK, 0);
        lcd_putint(x + 8, y, BLACK, static_cast<int32>(v));
    } else {
        lcd_putint(x, y, BLACK, static_cast<int32>(v));
    }
}

// Kilometres in double size, a point and the metres in three normal digits, then "Km".
void bloque_distancia(uint32 metros, uint16 ya, uint16 yb)
{
    uint32 km = metros / 1000;
    uint32 m = metros % 1000;
    if (km >= KM_WIDE) {
        lcd_putint_x2(KM_WIDE_X, ya, BLACK, static_cast<int32>(km));
        texto(KM_WIDE_X + 80, yb, ".");
        tres_cifras(KM_WIDE_X + 88, yb, m);
        texto(KM_WIDE_X + 112, yb, "Km");
    } else {
        lcd_putint_x2(right_aligned(KM_X0, km), ya, BLACK, static_cast<int32>(km));
        texto(240, yb, ".");
        tres_cifras(248, yb, m);
        texto(280, yb, "Km");
    }
}

}  // namespace

extern "C" {

API uint8 calculaDesplazamiento(uint32 desplaza)
{
    uint8 vuelta;
    if (desplaza <= 9)
        vuelta = 0;
    else if (desplaza <= 99)
        vuelta = 1;
    else if (desplaza <= 999)
        vuelta = 2;
    else
        vuelta = 3;
    return vuelta;
}

API void showDatos(void)
{
    FRESH();
    texto(194, 30, "Distancia: ");
    bloque_distancia(getEnt(distancia), 54, 66);

    texto(194, 90, "Velocidad: ");
    uint32 s = getEnt(velocidadKH);
    uint16 x = right_aligned(SPEED_X0, s);
    // Below three digits the cells left of the number are wiped, so that no digit of a longer
    // speed stays in front of it.
    if (s <= 99) wipe(SPEED_LEFT, x - 1, SPEED_Y, SPEED_INK_BOTTOM);
    lcd_putint_x2(x, SPEED_Y, BLACK, static_cast<int32>(s));
    texto(242, 134, " Km/h");
}

API void mostrar_hora(rtc_time_t rtc_time)
{
    rtc_gettime(&rtc_time);
    dos_cifras_x2(194, 192, rtc_time.hour);
    lcd_putchar_x2(226, 192, BLACK, ':');
    dos_cifras_x2(242, 192, rtc_time.min);
    lcd_putchar(274, 204, BLACK, ':');
    dos_cifras(282, 204, rtc_time.sec);
    dos_cifras(234, 180, rtc_time.mday);
    texto(250, 180, "/");
    dos_cifras(258, 180, rtc_time.mon);
    texto(274, 180, "/");
    dos_cifras(282, 180, rtc_time.year);
}

API void showMaximos(void)
{
    FRESH();
    texto(188, 30, "Distancia MAX:");
    bloque_distancia(getEnt(distanciaMaxima), 54, 66);

    texto(188, 90, "Velocidad MAX:");
    uint32 v = getEnt(velocidadMaxima);
    lcd_putint_x2(right_aligned(SPEED_X0, v), SPEED_Y, BLACK, static_cast<int32>(v));
    texto(242, 134, " Km/h");

    texto(182, 180, "Distancia Total");
    bloque_distancia(getEnt(distanciaTotal), 194, 204);
}

API void pintaCuadro(void)
{
    lcd_draw_box(170, 10, 310, 230, BLACK, 5);
    lcd_draw_box(170, 170, 310, 230, BLACK, 5);
}

API void pintaConf(void)
{
    lcd_draw_box(10, 10, 310, 230, BLACK, 5);
}

API void lcd_half_clear(void)
{
    wipe(166, 319, 0, 239);
}

API void lcd_refresh(void)
{
    wipe(16, 299, 16, 219);
}

}
