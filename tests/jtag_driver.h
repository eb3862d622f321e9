// Drives an ARM7TDMI's JTAG port pin by pin as a debugger does: TMS walks, IR and DR scans
// (least significant bit first), and the EmbeddedICE registers through scan chain 2. The port is
// the TAP itself, or anything else with its clock(tms, tdi) and tdo().
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/jtag.h"

namespace vbtest {

template <class Port>
class BasicJtagDriver {
public:
    explicit BasicJtagDriver(Port &port) : p_(port) {}

    void tms(const std::string &bits) {
        for (char c : bits) p_.clock(c == '1', false);
    }
    void reset() {  // to Test-Logic-Reset, then Run-Test/Idle
        tms("111110");
        at_select_ = false;
    }

    // A scan; the bits that came out, the first out in bit 0. An IR scan ends in Select-DR-Scan
    // (so the core is not clocked under the new instruction), a DR scan in Run-Test/Idle for one
    // clock (which, in debug state with INTEST on scan chain 1, clocks the core).
    std::uint64_t scan(bool ir, unsigned n, std::uint64_t in) {
        if (at_select_) tms(ir ? "100" : "00");
        else tms(ir ? "1100" : "100");  // Select-DR (Select-IR), Capture, Shift
        std::uint64_t out = 0;
        for (unsigned i = 0; i < n; ++i) {
            if (i < 64 && p_.tdo()) out |= 1ULL << i;
            p_.clock(i + 1 == n, i < 64 && ((in >> i) & 1));
        }
        tms(ir ? "11" : "10");  // Update, then Select-DR-Scan or Run-Test/Idle
        at_select_ = ir;
        return out;
    }
    // To Run-Test/Idle (from Select-DR-Scan: Capture, Exit1, Update, with nothing shifted).
    void idle() {
        if (at_select_) tms("0110");
        else tms("0");
        at_select_ = false;
    }
    std::uint64_t ir(unsigned v) { return scan(true, 4, v); }
    std::uint64_t dr(unsigned n, std::uint64_t v) { return scan(false, n, v); }
    void select_chain(unsigned n) {
        ir(vb::jtag::SCAN_N);
        dr(4, n);
        ir(vb::jtag::INTEST);
    }
    void ice_write(unsigned addr, std::uint32_t v) {
        select_chain(2);
        dr(38, std::uint64_t(v) | std::uint64_t(addr) << 32 | 1ULL << 37);
    }
    std::uint32_t ice_read(unsigned addr) {
        select_chain(2);
        dr(38, std::uint64_t(addr) << 32);
        return static_cast<std::uint32_t>(dr(38, std::uint64_t(addr) << 32));
    }
    // One word into scan chain 1 (INTEST selected on it): BREAKPT first, then D[31]..D[0]; the
    // word that was captured comes back. The pass through Run-Test/Idle clocks the core.
    std::uint32_t chain1(std::uint32_t word, bool breakpt = false) {
        std::uint64_t in = breakpt ? 1 : 0;
        for (unsigned i = 0; i < 32; ++i) in |= std::uint64_t((word >> (31 - i)) & 1) << (1 + i);
        const std::uint64_t out = dr(33, in);
        last_breakpt = out & 1;
        std::uint32_t w = 0;
        for (unsigned i = 0; i < 32; ++i) w |= std::uint32_t((out >> (1 + i)) & 1) << (31 - i);
        return w;
    }
    bool last_breakpt = false;

private:
    Port &p_;
    bool at_select_ = false;
};
using JtagDriver = BasicJtagDriver<vb::jtag::Arm7Debug>;

}  // namespace vbtest
