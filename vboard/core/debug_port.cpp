// The ARM7TDMI's debug logic on the board's core (see debug_port.h).
#include "core/debug_port.h"

#include "core/arm7tdmi/arm7tdmi.h"
#include "core/core.h"
#include "core/format.h"

namespace vb {

namespace {

// System speed: the board's bus, as the processor's accesses go.
class CoreBus : public arm7::Bus {
public:
    explicit CoreBus(Core &core) : c_(core) {}
    bool read(const arm7::BusAccess &a, std::uint32_t &value) override {
        value = c_.load_as_processor(a.addr & ~(a.bytes - 1u), a.bytes);
        return true;
    }
    bool write(const arm7::BusAccess &a, std::uint32_t value) override {
        c_.store_as_processor(a.addr & ~(a.bytes - 1u), a.bytes, value);
        return true;
    }

private:
    Core &c_;
};

// A store's value as the core drives it on the data bus: on every lane.
std::uint32_t on_every_lane(unsigned bytes, std::uint32_t v) {
    return bytes == 1 ? (v & 0xff) * 0x01010101u : bytes == 2 ? (v & 0xffff) * 0x00010001u : v;
}

// Debug speed: the data bus is scan chain 1's. A load takes the lanes its address selects of the
// next word scanned in; a store drives its value on every lane, as the core does.
class ScanData : public arm7::DataCapture {
public:
    ScanData(const std::vector<std::uint32_t> &loads, std::vector<std::uint32_t> &stores)
        : loads_(loads), stores_(stores) {}
    std::uint32_t load(const arm7::BusAccess &a) override {
        const std::uint32_t word = next_ < loads_.size() ? loads_[next_] : 0;
        ++next_;
        if (a.bytes == 4) return word;
        const unsigned shift = 8 * (a.addr & (a.bytes == 2 ? 2u : 3u));
        return (word >> shift) & (a.bytes == 2 ? 0xffffu : 0xffu);
    }
    void store(const arm7::BusAccess &a, std::uint32_t v) override {
        stores_.push_back(on_every_lane(a.bytes, v));
    }

private:
    const std::vector<std::uint32_t> &loads_;
    std::vector<std::uint32_t> &stores_;
    std::size_t next_ = 0;
};

constexpr Mode BANKED_MODES[] = {MODE_USR, MODE_FIQ, MODE_IRQ, MODE_SVC, MODE_ABT, MODE_UND};

bool same_bank(unsigned a, unsigned b) {
    auto bank = [](unsigned m) { return m == MODE_SYS ? MODE_USR : m; };
    return bank(a & CPSR_MODE) == bank(b & CPSR_MODE);
}

}  // namespace

// The interpreter, run on the processor's registers for each injected instruction.
struct DebugPort::Injector {
    explicit Injector(Core &core) : bus(core), cpu(bus) {}
    CoreBus bus;
    arm7::Arm7tdmi cpu;
};

jtag::InjectedResult DebugPort::execute(const jtag::Injected &in) {
    if (!injector_) injector_ = std::make_unique<Injector>(core_);
    arm7::Arm7tdmi &cpu = injector_->cpu;
    // Every mode's registers in, the current mode's last.
    const std::uint32_t cpsr = core_.reg(CPSR);
    for (Mode m : BANKED_MODES) {
        if (same_bank(m, cpsr)) continue;
        const unsigned from = m == MODE_FIQ ? 8 : m == MODE_USR ? 8 : 13;
        for (unsigned r = from; r <= 14; ++r)
            cpu.set_banked(static_cast<arm7::Mode>(m), r, core_.banked(m, static_cast<Reg>(r)));
        if (m != MODE_USR) cpu.set_spsr(static_cast<arm7::Mode>(m), core_.banked(m, SPSR));
    }
    cpu.set_cpsr(cpsr);
    for (unsigned r = 0; r < 15; ++r) cpu.set_reg(r, core_.reg(static_cast<Reg>(r)));
    if ((cpsr & CPSR_MODE) != MODE_USR && (cpsr & CPSR_MODE) != MODE_SYS)
        cpu.set_spsr(static_cast<arm7::Mode>(cpsr & CPSR_MODE), core_.reg(SPSR));
    cpu.set_reg(15, in.pc - 2 * (in.thumb ? 2 : 4));

    jtag::InjectedResult out;
    out.ok = arm7::decode(in.insn, in.pc, in.thumb).op != arm7::Op::Undefined;  // (the interpreter does nothing then)
    ScanData data(in.loads, out.stores);
    const arm7::InjectResult r = cpu.inject(in.insn, in.thumb, in.system_speed ? nullptr : &data);
    if (r.aborted) core_.report("JTAG: a system-speed access of the instruction " + hex32(in.insn) + " aborted");

    // And back: the (maybe new) mode first, then the other banks, then the current registers.
    const std::uint32_t now = cpu.cpsr();
    core_.set_reg(CPSR, now);
    for (Mode m : BANKED_MODES) {
        if (same_bank(m, now)) continue;
        const unsigned from = m == MODE_FIQ ? 8 : m == MODE_USR ? 8 : 13;
        for (unsigned r = from; r <= 14; ++r)
            core_.set_banked(m, static_cast<Reg>(r), cpu.banked(static_cast<arm7::Mode>(m), r));
        if (m != MODE_USR) core_.set_banked(m, SPSR, cpu.spsr(static_cast<arm7::Mode>(m)));
    }
    for (unsigned r = 0; r < 15; ++r) core_.set_reg(static_cast<Reg>(r), cpu.reg(r));
    if ((now & CPSR_MODE) != MODE_USR && (now & CPSR_MODE) != MODE_SYS)
        core_.set_reg(SPSR, cpu.spsr(static_cast<arm7::Mode>(now & CPSR_MODE)));
    out.thumb = now & CPSR_T;
    if (r.wrote_pc) {
        out.wrote_pc = true;
        out.pc = cpu.reg(15);
    }
    return out;
}


DebugPort::DebugPort(Core &core, std::uint32_t idcode) : core_(core), tap_(idcode, this) {
    tap_.set_report([this](const std::string &line) { core_.report(line); });
}

DebugPort::~DebugPort() {
    if (checking_) core_.set_instruction_check({});
    core_.hold(false);
}

bool DebugPort::thumb() const { return core_.reg(CPSR) & CPSR_T; }

void DebugPort::debug_state(bool entered, std::uint32_t pc, bool thumb) {
    core_.hold(entered);
    if (entered) return;
    std::uint32_t cpsr = core_.reg(CPSR);
    core_.set_reg(CPSR, thumb ? cpsr | CPSR_T : cpsr & ~CPSR_T);
    core_.set_reg(PC, pc & ~(thumb ? 1u : 3u));
}

void DebugPort::system_reset(bool asserted) {
    if (asserted == reset_held_) return;
    reset_held_ = asserted;
    core_.reset();
    tap_.core_reset();
    core_.hold(asserted);
    if (!asserted && tap_.debug_request()) tap_.enter_debug(jtag::DebugEntry::Request, core_.reg(PC), thumb());
}

void DebugPort::update_check() {
    // The units' registers: the check is on while one of them is enabled.
    std::vector<std::uint32_t> units;
    for (unsigned base : {jtag::WP0_ADDR, jtag::WP1_ADDR})
        if (tap_.ice_read(base + 4) & jtag::WP_ENABLE)
            for (unsigned k = 0; k < 6; ++k) units.push_back(tap_.ice_read(base + k));
    const bool want = !units.empty();
    if (want == checking_ && units == units_) return;
    units_ = units;
    checking_ = want;
    watch_hit_ = false;
    if (!want) {
        core_.set_instruction_check({});
        return;
    }
    core_.set_instruction_check([this](std::uint32_t pc) { return check(pc); });
}

// Before each instruction: the stop a watchpoint asked for after the previous one, the fetch
// of this one, and the data accesses it is about to make (from its encoding and the registers;
// a load's data from memory).
bool DebugPort::check(std::uint32_t pc) {
    if (watch_hit_) {
        watch_hit_ = false;
        stop_ = {jtag::DebugEntry::Watchpoint, pc};
        return true;
    }
    const std::uint32_t cpsr = core_.reg(CPSR);
    const bool t = cpsr & CPSR_T, user = (cpsr & CPSR_MODE) == MODE_USR;
    std::uint32_t insn = 0;
    core_.read_memory(pc, &insn, t ? 2 : 4);
    if (tap_.matches({pc, insn, t ? 2u : 4u, false, true, user})) {
        stop_ = {jtag::DebugEntry::Breakpoint, pc};
        return true;
    }
    // Each bus access in order, with the data bus as it will carry them: a store's register on
    // every lane, a load's word of memory (the lanes its address selects hold what it loads).
    const arm7::Accesses a = core_.accesses_at(pc);
    for (const arm7::DataAccess &x : a) {
        std::uint32_t data = on_every_lane(x.bytes, x.value);
        if (!x.write && !core_.read_memory(x.addr & ~3u, &data, 4)) data = 0;
        if (tap_.matches({x.addr, data, x.bytes, x.write, false, !a.privileged})) watch_hit_ = true;
    }
    return false;
}

void DebugPort::service() {
    if (reset_held_) return;
    if (stop_.why != jtag::DebugEntry::None) {
        const Stop s = stop_;
        stop_ = {};
        if (!tap_.in_debug() && core_.reg(PC) == s.pc) tap_.enter_debug(s.why, s.pc, thumb());
    }
    if (tap_.debug_request()) tap_.enter_debug(jtag::DebugEntry::Request, core_.reg(PC), thumb());
    if (!tap_.in_debug()) update_check();
}

}  // namespace vb
