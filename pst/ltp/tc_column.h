#pragma once
// TCOLDESC ([MS-PST] 2.3.4.2): where one column's cell lies in a table row.
// A layout record only, shared by the table reader and the checker.
#include <cstddef>
#include <cstdint>

#include "pst/io/bytes.h"

namespace pst {

struct TcColumn {
    uint32_t tag = 0;
    uint16_t ib = 0;   // offset of the cell in the row
    uint8_t cb = 0;    // cell width
    uint8_t iBit = 0;  // bit in the cell existence bitmap
};

// TCINFO ([MS-PST] 2.3.4.1): its fixed part, then one descriptor a column.
constexpr size_t kTcInfoFixedSize = 22;
constexpr size_t kTcColumnSize = 8;

// Column `index` of a TCINFO record; throws FormatError when it lies outside.
inline TcColumn readTcColumn(ByteView tcInfo, size_t index)
{
    const size_t at = kTcInfoFixedSize + index * kTcColumnSize;
    ByteView d = subView(tcInfo, at, kTcColumnSize, "table column descriptor");
    return {readU32(d, 0), readU16(d, 4), d[6], d[7]};
}

// Appends one column descriptor as a TCINFO record holds it.
inline void appendTcColumn(Bytes& out, const TcColumn& c)
{
    appendU32(out, c.tag);
    appendU16(out, c.ib);
    appendU8(out, c.cb);
    appendU8(out, c.iBit);
}

} // namespace pst
