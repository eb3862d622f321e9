// The instructions a debugger feeds the core in debug state (core/debug_port.h), executed on the
// processor's registers: the TRM's list for debug state (data processing, MRS and MSR, single
// and multiple loads and stores, B, BL, BX), and in Thumb state the moves, stores, loads and BX
// a debugger uses to go back to ARM state. At debug speed a load takes its words from the scan
// chain and a store gives them to it; at system speed they are bus accesses of the board.
#include "core/arm_store.h"
#include "core/core.h"
#include "core/debug_port.h"

#include <bit>

namespace vb {

namespace {

std::uint32_t ror(std::uint32_t v, unsigned n) { return std::rotr(v, static_cast<int>(n & 31)); }

}  // namespace

// One instruction's run: registers from the core, data from the scan chain or the bus.
class DebugExec {
public:
    DebugExec(Core &core, const jtag::Injected &in) : c_(core), in_(in) {}

    jtag::InjectedResult run() {
        out_.thumb = in_.thumb;
        if (in_.thumb) thumb(static_cast<std::uint16_t>(in_.insn));
        else arm(in_.insn);
        return out_;
    }

private:
    std::uint32_t reg(unsigned r) const { return r == 15 ? in_.pc : c_.reg(static_cast<Reg>(r)); }
    void set(unsigned r, std::uint32_t v) {
        if (r == 15) {
            out_.wrote_pc = true;
            out_.pc = v;
            return;
        }
        c_.set_reg(static_cast<Reg>(r), v);
    }
    // The user bank's register (LDM/STM with ^ outside user and system mode).
    std::uint32_t user_reg(unsigned r) const {
        const unsigned mode = c_.reg(CPSR) & CPSR_MODE;
        if (r < 8 || r == 15 || mode == MODE_USR || mode == MODE_SYS || (r < 13 && mode != MODE_FIQ)) return reg(r);
        return c_.banked(MODE_USR, static_cast<Reg>(r));
    }
    void set_user(unsigned r, std::uint32_t v) {
        const unsigned mode = c_.reg(CPSR) & CPSR_MODE;
        if (r < 8 || r == 15 || mode == MODE_USR || mode == MODE_SYS || (r < 13 && mode != MODE_FIQ)) return set(r, v);
        c_.set_banked(MODE_USR, static_cast<Reg>(r), v);
    }

    // ---- data ----
    std::uint32_t load(std::uint32_t addr, unsigned size) {
        if (!in_.system_speed) {
            // A word from the data bus: the lanes the address selects (little-endian).
            const std::uint32_t word = next_ < in_.loads.size() ? in_.loads[next_] : 0;
            ++next_;
            if (size == 4) return ror(word, 8 * (addr & 3));
            if (size == 2) return (word >> (8 * (addr & 2))) & 0xffff;
            return (word >> (8 * (addr & 3))) & 0xff;
        }
        const std::uint32_t v = c_.load_as_processor(addr & ~(size - 1), size);
        return size == 4 ? ror(v, 8 * (addr & 3)) : v;
    }
    void store(std::uint32_t addr, unsigned size, std::uint32_t v) {
        if (!in_.system_speed) {
            // On every lane, as the core drives a byte or halfword.
            out_.stores.push_back(size == 1 ? (v & 0xff) * 0x01010101u : size == 2 ? (v & 0xffff) * 0x00010001u : v);
            return;
        }
        c_.store_as_processor(addr & ~(size - 1), size, v);
    }

    void unsupported() { out_.ok = false; }

    // ---- ARM ----
    std::uint32_t shifter(std::uint32_t i, bool &carry) {
        carry = c_.reg(CPSR) & CPSR_C;
        if (i & (1u << 25)) {
            const unsigned rot = (i >> 8 & 0xf) * 2;
            const std::uint32_t v = ror(i & 0xff, rot);
            if (rot) carry = v >> 31;
            return v;
        }
        const std::uint32_t rm = reg(i & 0xf);
        const unsigned type = i >> 5 & 3;
        unsigned n = i & 0x10 ? reg(i >> 8 & 0xf) & 0xff : i >> 7 & 0x1f;
        const bool by_reg = i & 0x10;
        if (!by_reg && n == 0) {
            if (type == 0) return rm;
            if (type == 3) {  // RRX
                const std::uint32_t v = (rm >> 1) | (carry ? 0x80000000u : 0);
                carry = rm & 1;
                return v;
            }
            n = 32;
        }
        if (n == 0) return rm;
        switch (type) {
        case 0:
            carry = n <= 32 && (rm >> (32 - n) & 1);
            return n >= 32 ? 0 : rm << n;
        case 1:
            carry = n <= 32 && (rm >> (n - 1) & 1);
            return n >= 32 ? 0 : rm >> n;
        case 2:
            if (n >= 32) {
                carry = rm >> 31;
                return carry ? 0xffffffffu : 0;
            }
            carry = rm >> (n - 1) & 1;
            return static_cast<std::uint32_t>(static_cast<std::int32_t>(rm) >> n);
        default:
            carry = ror(rm, n) >> 31;
            return ror(rm, n);
        }
    }

    void arm(std::uint32_t i) {
        const std::uint32_t cpsr = c_.reg(CPSR);
        if (!condition_passed(i, cpsr)) return;
        if ((i & 0x0ffffff0) == 0x012fff10) {  // BX
            const std::uint32_t t = reg(i & 0xf);
            out_.wrote_pc = true;
            out_.thumb = t & 1;
            out_.pc = t & ~1u;
        } else if ((i & 0x0e000000) == 0x0a000000) {  // B, BL
            if (i & (1u << 24)) set(14, in_.pc - 4);
            set(15, in_.pc + static_cast<std::uint32_t>(static_cast<std::int32_t>(i << 8) >> 6));
        } else if ((i & 0x0fbf0fff) == 0x010f0000) {  // MRS
            set(i >> 12 & 0xf, c_.reg(i & (1u << 22) ? SPSR : CPSR));
        } else if ((i & 0x0db0f000) == 0x0120f000) {  // MSR (any mode may change any field here)
            bool carry;
            const std::uint32_t v = (i & (1u << 25)) ? shifter(i, carry) : reg(i & 0xf);
            std::uint32_t mask = 0;
            for (unsigned f = 0; f < 4; ++f)
                if (i & (1u << (16 + f))) mask |= 0xffu << (8 * f);
            const Reg r = i & (1u << 22) ? SPSR : CPSR;
            c_.set_reg(r, (c_.reg(r) & ~mask) | (v & mask));
        } else if ((i & 0x0e000000) == 0x08000000) {
            multiple(i);
        } else if ((i & 0x0c000000) == 0x04000000) {
            single(i);
        } else if ((i & 0x0e000090) == 0x00000090 && (i & 0x60)) {
            halfword(i);
        } else if ((i & 0x0c000000) == 0x00000000 && (i & 0x0fc000f0) != 0x00000090 && (i & 0x0f8000f0) != 0x00800090 &&
                   (i & 0x0fb00ff0) != 0x01000090) {
            data_processing(i);
        } else {
            unsupported();
        }
    }

    void data_processing(std::uint32_t i) {
        bool carry;
        const std::uint32_t b = shifter(i, carry);
        const std::uint32_t a = reg(i >> 16 & 0xf) + ((i & 0x10) && !(i & (1u << 25)) && (i >> 16 & 0xf) == 15 ? 4 : 0);
        const unsigned op = i >> 21 & 0xf;
        const std::uint32_t cpsr = c_.reg(CPSR);
        const std::uint32_t cin = cpsr & CPSR_C ? 1 : 0;
        std::uint64_t wide = 0;
        std::uint32_t r = 0;
        bool arith = false, sub = false;
        switch (op) {
        case 0x0: case 0x8: r = a & b; break;
        case 0x1: case 0x9: r = a ^ b; break;
        case 0x2: case 0xa: wide = std::uint64_t(a) + (~b & 0xffffffffu) + 1; arith = sub = true; break;
        case 0x3: wide = std::uint64_t(b) + (~a & 0xffffffffu) + 1; arith = sub = true; break;
        case 0x4: case 0xb: wide = std::uint64_t(a) + b; arith = true; break;
        case 0x5: wide = std::uint64_t(a) + b + cin; arith = true; break;
        case 0x6: wide = std::uint64_t(a) + (~b & 0xffffffffu) + cin; arith = sub = true; break;
        case 0x7: wide = std::uint64_t(b) + (~a & 0xffffffffu) + cin; arith = sub = true; break;
        case 0xc: r = a | b; break;
        case 0xd: r = b; break;
        case 0xe: r = a & ~b; break;
        default: r = ~b; break;
        }
        if (arith) {
            r = static_cast<std::uint32_t>(wide);
            carry = wide >> 32;
        }
        const unsigned rd = i >> 12 & 0xf;
        if (op < 8 || op > 11) set(rd, r);
        if (!(i & (1u << 20))) return;
        if (rd == 15 && (op < 8 || op > 11)) {  // CPSR from SPSR
            c_.set_reg(CPSR, c_.reg(SPSR));
            return;
        }
        std::uint32_t f = cpsr & 0x0fffffff;
        if (r >> 31) f |= 1u << 31;
        if (r == 0) f |= 1u << 30;
        if (carry) f |= 1u << 29;
        bool v = cpsr >> 28 & 1;
        if (arith) {
            const std::uint32_t bb = (op == 0x3 || op == 0x7) ? a : b, aa = (op == 0x3 || op == 0x7) ? b : a;
            v = sub ? ((aa ^ bb) & (aa ^ r)) >> 31 : (~(aa ^ bb) & (aa ^ r)) >> 31;
        }
        if (v) f |= 1u << 28;
        c_.set_reg(CPSR, f);
    }

    void single(std::uint32_t i) {
        const bool pre = i & (1u << 24), up = i & (1u << 23), byte = i & (1u << 22), wb = i & (1u << 21),
                   ld = i & (1u << 20);
        const unsigned rn = i >> 16 & 0xf, rd = i >> 12 & 0xf;
        std::uint32_t off = i & 0xfff;
        if (i & (1u << 25)) {
            bool carry;
            off = shifter(i & ~0x10u & ~(1u << 25), carry);
        }
        const std::uint32_t base = reg(rn);
        const std::uint32_t moved = up ? base + off : base - off;
        const std::uint32_t addr = pre ? moved : base;
        if (ld) {
            const std::uint32_t v = load(addr, byte ? 1 : 4);
            if ((!pre || wb) && rn != rd) set(rn, moved);
            set(rd, v);
        } else {
            store(addr, byte ? 1 : 4, rd == 15 ? in_.pc + 4 : reg(rd));
            if (!pre || wb) set(rn, moved);
        }
    }

    void halfword(std::uint32_t i) {
        const bool pre = i & (1u << 24), up = i & (1u << 23), wb = i & (1u << 21), ld = i & (1u << 20);
        const unsigned rn = i >> 16 & 0xf, rd = i >> 12 & 0xf, sh = i >> 5 & 3;
        const std::uint32_t off = i & (1u << 22) ? ((i >> 4 & 0xf0) | (i & 0xf)) : reg(i & 0xf);
        const std::uint32_t base = reg(rn);
        const std::uint32_t moved = up ? base + off : base - off;
        const std::uint32_t addr = pre ? moved : base;
        if (ld) {
            std::uint32_t v = load(addr, sh == 2 ? 1 : 2);
            if (sh == 2) v = static_cast<std::uint32_t>(static_cast<std::int8_t>(v));
            if (sh == 3) v = static_cast<std::uint32_t>(static_cast<std::int16_t>(v));
            if ((!pre || wb) && rn != rd) set(rn, moved);
            set(rd, v);
        } else if (sh == 1) {
            store(addr, 2, reg(rd));
            if (!pre || wb) set(rn, moved);
        } else {
            unsupported();
        }
    }

    void multiple(std::uint32_t i) {
        const bool pre = i & (1u << 24), up = i & (1u << 23), s = i & (1u << 22), wb = i & (1u << 21),
                   ld = i & (1u << 20);
        const unsigned rn = i >> 16 & 0xf;
        const std::uint16_t list = static_cast<std::uint16_t>(i & 0xffff);
        const unsigned n = static_cast<unsigned>(std::popcount(list));
        const std::uint32_t base = reg(rn);
        std::uint32_t addr = up ? base : base - 4 * n;
        if (pre == up) addr += 4;
        const std::uint32_t end = up ? base + 4 * n : base - 4 * n;
        const bool user = s && !(ld && (list & 0x8000));
        if (wb && !ld) set(rn, end);
        for (unsigned r = 0; r < 16; ++r) {
            if (!(list & (1u << r))) continue;
            if (ld) {
                const std::uint32_t v = load(addr & ~3u, 4);
                if (user) set_user(r, v);
                else set(r, v);
            } else {
                store(addr & ~3u, 4, user ? user_reg(r) : r == 15 ? in_.pc + 4 : reg(r));
            }
            addr += 4;
        }
        if (wb && ld && !(list & (1u << rn))) set(rn, end);
        if (s && ld && (list & 0x8000)) c_.set_reg(CPSR, c_.reg(SPSR));
    }

    // ---- Thumb ----
    void thumb(std::uint16_t h) {
        if ((h & 0xff00) == 0x4700) {  // BX
            const std::uint32_t t = reg(h >> 3 & 0xf);
            out_.wrote_pc = true;
            out_.thumb = t & 1;
            out_.pc = t & ~1u;
        } else if ((h & 0xff00) == 0x4600) {  // MOV Rd, Rm (high registers)
            set((h & 7) | (h >> 4 & 8), reg(h >> 3 & 0xf));
        } else if ((h & 0xe000) == 0x6000) {  // STR/LDR(B) Rd, [Rb, #imm]
            const bool byte = h & 0x1000, ld = h & 0x800;
            const std::uint32_t addr = reg(h >> 3 & 7) + ((h >> 6 & 0x1f) << (byte ? 0 : 2));
            if (ld) set(h & 7, load(addr, byte ? 1 : 4));
            else store(addr, byte ? 1 : 4, reg(h & 7));
        } else if ((h & 0xf000) == 0xc000) {  // STMIA/LDMIA Rb!, {list}
            const unsigned rb = h >> 8 & 7;
            std::uint32_t addr = reg(rb);
            for (unsigned r = 0; r < 8; ++r) {
                if (!(h & (1u << r))) continue;
                if (h & 0x800) set(r, load(addr, 4));
                else store(addr, 4, reg(r));
                addr += 4;
            }
            if (!((h & 0x800) && (h & (1u << rb)))) set(rb, addr);
        } else if ((h & 0xf800) == 0x4800) {  // LDR Rd, [PC, #imm]
            set(h >> 8 & 7, load(((in_.pc) & ~3u) + ((h & 0xff) << 2), 4));
        } else {
            unsupported();
        }
    }

    Core &c_;
    const jtag::Injected &in_;
    jtag::InjectedResult out_;
    std::size_t next_ = 0;
};

jtag::InjectedResult DebugPort::execute(const jtag::Injected &in) { return DebugExec(core_, in).run(); }

}  // namespace vb
