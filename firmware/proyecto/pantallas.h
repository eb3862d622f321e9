// Text helpers shared by the application's screens and dialogs (all in BLACK).
#ifndef PANTALLAS_H
#define PANTALLAS_H

#include "common_types.h"

void texto(uint16 x, uint16 y, const char *s);
// Two digits: a value below 10 as a 0 and the value in the next cell, else the value whole.
void dos_cifras(uint16 x, uint16 y, uint8 v);      // normal size, 8-pixel cells
void dos_cifras_x2(uint16 x, uint16 y, uint32 v);  // double size, 16-pixel cells

#endif
