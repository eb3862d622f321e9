// Ride metrics and time base: the real-time clock's tick advances `time`; each wheel revolution
// adds the circumference to the distances and derives the speed from the ticks since the
// previous revolution, a tick counted as 39 ms. All quantities in six-fraction-bit fixed point.

#include "api.h"
#include "proyecto.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "wheelEmulator.h"

namespace {

// The revolution handler divides by an interval of dt ticks, dt * 64 sixty-fourths. Below 128
// ticks (5 s: every revolution the wheel emulator gives) it multiplies by 2^26 / dt instead and
// corrects the quotient, which the multiplication leaves at most one too small; longer intervals
// take a shift-and-subtract division. Either gives the quotient of the division, without a call
// of the run-time library, so the routine saves no more registers than its own arithmetic needs.
constexpr uint32 RECIPROCAL_TICKS = 128;
struct Reciprocals {
    uint32 r[RECIPROCAL_TICKS];
    constexpr Reciprocals() : r() {
        for (uint32 dt = 1; dt < RECIPROCAL_TICKS; ++dt) r[dt] = (1u << 26) / dt;
    }
};
constexpr Reciprocals RECIPROCALS;

// n / d for any d other than 0.
inline uint32 divide(uint32 n, uint32 d)
{
    uint32 bit = 1;
    while (d <= (n >> 1)) {  // the largest d * 2^k not above n
        d <<= 1;
        bit <<= 1;
    }
    uint32 q = 0;
    for (; bit != 0; bit >>= 1, d >>= 1) {
        if (n >= d) {
            n -= d;
            q |= bit;
        }
    }
    return q;
}

// n / intervalo, where intervalo = dt * 64 is not 0.
inline uint32 per_interval(uint32 n, uint32 dt, uint32 intervalo)
{
    if (dt >= RECIPROCAL_TICKS) return divide(n, intervalo);
    uint32 q = static_cast<uint32>((static_cast<uint64>(n) * RECIPROCALS.r[dt]) >> 32);
    if (n - q * intervalo >= intervalo) ++q;
    return q;
}

}  // namespace

extern "C" {

constinit uint32 longitud = 0;
constinit uint32 distancia = 0;
constinit uint32 distanciaTotal = 0;
constinit uint32 distanciaMaxima = 0;
constinit uint32 velocidadMS = 0;
constinit uint32 velocidadKH = 0;
constinit uint32 velocidadMaxima = 0;
constinit volatile uint32 time = 0;
constinit volatile uint32 timeOld = 0;
constinit volatile boolean wheelTick = TRUE;  // the first pass of the main loop toggles the LED

constinit uint8 pantalla = 0;
constinit uint8 estado = 0;
constinit uint8 instante = 30;
constinit uint8 decimas_crono = 0;
constinit uint8 segundos_crono = 0;
constinit uint8 minutos_crono = 0;
constinit uint8 contador = 0;

API uint32 getEnt(uint32 n)
{
    return n >> 6;
}

API uint32 getDec(uint32 n)
{
    uint32 d = 0;
    if (n & 0x20) d += D1;
    if (n & 0x10) d += D2;
    if (n & 0x08) d += D3;
    if (n & 0x04) d += D4;
    if (n & 0x02) d += D5;
    if (n & 0x01) d += D6;
    return d;
}

API uint32 calculaLongitud(uint32 radio)
{
    uint32 l = 2 * PI;              // 2 pi
    l = ((radio * 64) * l) >> 6;    // radius times 2 pi: centimetres
    l = (l * 64) / 6400;            // / 100: metres
    return l;
}

API_SRAM void isr_tick(void)
{
    time = time + 1;
    I_ISPC = BIT_TICK;
}

API_SRAM void wheelTickHandler(void)
{
    distancia = distancia + longitud;
    distanciaTotal = distanciaTotal + longitud;

    uint32 now = time;
    uint32 dt = now - timeOld;
    // A revolution with no tick since the previous one (or an interval whose sixty-fourths
    // wrap to 0) has no speed to give: the speeds keep their values.
    uint32 intervalo = dt * 64;
    if (intervalo != 0) {
        uint32 v = per_interval(longitud * 64, dt, intervalo);  // sixty-fourths of a metre a tick
        v = (v * 64000) >> 6;                    // * 1000
        v = (v * 64) / 2496;                     // / 39: m/s
        velocidadMS = v;
        velocidadKH = (((v * 2304) >> 6) * 64) / 640;  // * 36 / 10: km/h
    }
    timeOld = now;
    wheelTick = TRUE;
    I_ISPC = BIT_WHEELEMULATOR;

    if (velocidadKH > velocidadMaxima) velocidadMaxima = velocidadKH;
    if (distancia > distanciaMaxima) distanciaMaxima = distancia;
}

}
