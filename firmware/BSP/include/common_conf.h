// Compiled-in configuration of the drivers: I/O method of each device and console speed.
#ifndef COMMON_CONF_H
#define COMMON_CONF_H

#define POOLING   1
#define INTERRUPT 2
#define DMA       3

#define UART0_BAUD_RATE  115200
#define UART0_IO_METHOD  POOLING
#define KEYPAD_IO_METHOD POOLING
#define TS_IO_METHOD     POOLING
#define ADC_IO_METHOD    POOLING

#endif
