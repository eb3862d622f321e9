// Integer types and truth values shared by every module of the firmware.
#ifndef COMMON_TYPES_H
#define COMMON_TYPES_H

typedef unsigned char      uint8;
typedef unsigned short     uint16;
typedef unsigned int       uint32;
typedef unsigned long long uint64;
typedef signed char        int8;
typedef signed short       int16;
typedef signed int         int32;
typedef unsigned char      boolean;

#define TRUE  1
#define FALSE 0
#define ON    1
#define OFF   0

#ifndef NULL
#define NULL 0
#endif

#endif
