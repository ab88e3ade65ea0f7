#pragma once

// The record's members, each once: name, first register and register count.
// The record's structs (vardex306m_3_data.h), the 59 read requests of a
// round and every member offset (register_map.h) are all made from these
// two lists, in this order: each request fills exactly one member.
//
// A one-register member is a 16-bit value, the two-register member a
// 32-bit value (the lower-numbered register is its low word), any other an
// array of 16-bit registers.

// The cabinet: registers 1682-2692.
#define VARDEX_CABINET_MEMBERS(X)                                                        \
    X(reg1682, 1682, 44) /* alarm flags 1695-1725: first main circuit */                 \
    X(reg1726, 1726, 76)                                                                 \
    X(reg1802, 1802, 31) /* alarm flags 1802-1832: second main circuit */                \
    X(reg1833, 1833, 76)                                                                 \
    X(reg1909, 1909, 125) /* alarm flags 1909-1940: switch trips; 1973-2033: branches */ \
    X(reg2034, 2034, 83) /* alarm flags 2034-2116: branch currents, continued */         \
    X(reg2117, 2117, 124)                                                                \
    X(reg2241, 2241, 124)                                                                \
    X(reg2365, 2365, 124)                                                                \
    X(reg2489, 2489, 124)                                                                \
    X(reg2613, 2613, 80)

// One air conditioner, registers B+0 to B+195 of its area; the four areas
// follow the cabinet one after the other.
#define VARDEX_AREA_MEMBERS(X)                          \
    X(reg0, 0, 1)                                       \
    X(reg1, 1, 48) /* alarm flags B+9 .. B+24 */        \
    X(reg49, 49, 33) /* alarm flags B+49 .. B+76 */     \
    X(reg82, 82, 28)                                    \
    X(reg110, 110, 1)                                   \
    X(reg111, 111, 10)                                  \
    X(reg121, 121, 1)                                   \
    X(reg122, 122, 12)                                  \
    X(reg134, 134, 49) /* alarm flags B+144 .. B+182 */ \
    X(reg183, 183, 10)                                  \
    X(reg193, 193, 1)                                   \
    X(reg194, 194, 2) /* 32-bit: B+194 low word, B+195 high */

// The number of air-conditioner areas.
#define VARDEX_AREA_COUNT 4
