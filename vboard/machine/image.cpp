#include "machine/image.h"

#include "core/arm7tdmi/arm7tdmi.h"
#include "core/files.h"
#include "core/format.h"
#include "devices/sysctl.h"
#include "machine/s3c44b0x.h"

#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vb {

namespace chip = s3c44b0x;

namespace {

// An ELF carries symbols and debugging sections besides what goes into the flash.
constexpr std::size_t MAX_IMAGE_FILE_BYTES = 64 << 20;

// An ARM instruction executed always (an ARMv4T one: not the undefined trap).
bool executed_always(const arm7::Decoded &d) { return d.cond == 14 && d.op != arm7::Op::Undefined; }

// ARM instructions a reset vector can hold: a branch, a load of the pc, a move to the pc.
bool plausible_reset_vector(std::uint32_t w) {
    const arm7::Decoded d = arm7::decode(w, 0, false);
    if (!executed_always(d)) return false;
    switch (d.op) {
    case arm7::Op::Branch: return !d.link;  // B
    case arm7::Op::Load:                    // LDR pc, [pc, #±imm]
        return d.rd == 15 && d.rn == 15 && d.imm_operand && d.pre && !d.writeback && d.bytes == 4 && !d.sign_extend;
    case arm7::Op::DataProc:  // MOV pc, Rm (shifted)
        return d.alu == 13 && d.rd == 15 && !d.set_flags && !d.imm_operand;
    default: return false;
    }
}


bool within(std::uint64_t addr, std::uint64_t size, std::uint64_t base, std::uint64_t len) {
    return addr >= base && addr + size <= base + len;
}

// Where a segment's bytes are loaded from: wholly inside the flash or the SDRAM.
bool loadable(std::uint64_t addr, std::uint64_t size) {
    return within(addr, size, 0, Image::FLASH_SIZE) || within(addr, size, Image::SDRAM_BASE, Image::SDRAM_SIZE);
}

// Where it runs: there, or in the chip's internal memory (the program copies it there).
bool runnable(std::uint64_t addr, std::uint64_t size) {
    return loadable(addr, size) || within(addr, size, chip::IRAM, SysCtl::IRAM_SIZE);
}

struct ElfCloser {
    void operator()(Elf *e) const { elf_end(e); }
};

}  // namespace

Image Image::load_file(const std::string &path) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!read_file(path, MAX_IMAGE_FILE_BYTES, bytes, error)) throw ImageError(error);
    return from_bytes(bytes, path);
}

Image Image::from_bytes(const std::vector<std::uint8_t> &bytes, const std::string &name) {
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "\x7f" "ELF", 4) == 0) return from_elf(bytes, name);
    return from_bin(bytes, name);
}

Image Image::from_bin(const std::vector<std::uint8_t> &bytes, const std::string &name) {
    if (bytes.size() < 4) throw ImageError(name + ": not an ARM image (too short)");
    if (bytes.size() > FLASH_SIZE)
        throw ImageError(name + ": image of " + std::to_string(bytes.size()) +
                         " bytes does not fit the 2 MB flash");
    Image img;
    img.name_ = name;
    img.flash_ = bytes;
    if (!img.has_reset_vector()) throw ImageError(name + ": not an ARM image (no reset vector at offset 0)");
    return img;
}

Image Image::from_elf(const std::vector<std::uint8_t> &bytes, const std::string &name) {
    if (elf_version(EV_CURRENT) == EV_NONE) throw ImageError("libelf: " + std::string(elf_errmsg(-1)));
    std::vector<std::uint8_t> copy(bytes);  // libelf wants a writable buffer
    std::unique_ptr<Elf, ElfCloser> elf(
        elf_memory(reinterpret_cast<char *>(copy.data()), copy.size()));
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF) throw ImageError(name + ": not a valid ELF file");
    GElf_Ehdr eh;
    if (!gelf_getehdr(elf.get(), &eh)) throw ImageError(name + ": not a valid ELF file");
    if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != EM_ARM)
        throw ImageError(name + ": not an ARM image (ELF for another machine)");
    if (eh.e_type != ET_EXEC) throw ImageError(name + ": not an ARM executable (ELF type " +
                                               std::to_string(eh.e_type) + ")");

    Image img;
    img.name_ = name;
    img.elf_ = true;
    img.entry_ = static_cast<std::uint32_t>(eh.e_entry);

    std::size_t nph = 0;
    if (elf_getphdrnum(elf.get(), &nph) != 0) throw ImageError(name + ": bad program headers");
    for (std::size_t i = 0; i < nph; ++i) {
        GElf_Phdr ph;
        if (!gelf_getphdr(elf.get(), static_cast<int>(i), &ph)) throw ImageError(name + ": bad program header");
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
        if (ph.p_offset + ph.p_filesz > copy.size() || ph.p_filesz > ph.p_memsz)
            throw ImageError(name + ": truncated ELF file");
        if (!runnable(ph.p_vaddr, ph.p_memsz) || !loadable(ph.p_paddr, ph.p_filesz))
            throw ImageError(name + ": segment at " + hex(ph.p_vaddr, 8) + " (load address " +
                             hex(ph.p_paddr, 8) + ", " + std::to_string(ph.p_memsz) +
                             " bytes) lies outside the flash, the SDRAM and the internal memory");
        Segment s;
        s.vaddr = static_cast<std::uint32_t>(ph.p_vaddr);
        s.paddr = static_cast<std::uint32_t>(ph.p_paddr);
        s.memsz = static_cast<std::uint32_t>(ph.p_memsz);
        s.data.assign(copy.begin() + static_cast<long>(ph.p_offset),
                      copy.begin() + static_cast<long>(ph.p_offset + ph.p_filesz));
        img.segments_.push_back(std::move(s));
    }
    if (img.segments_.empty()) throw ImageError(name + ": ELF file without loadable segments");

    // The flash image, as objcopy -O binary lays it out.
    std::uint64_t lo = ~0ULL, hi = 0;
    for (const auto &s : img.segments_)
        if (!s.data.empty()) {
            lo = std::min<std::uint64_t>(lo, s.paddr);
            hi = std::max<std::uint64_t>(hi, std::uint64_t(s.paddr) + s.data.size());
        }
    if (hi == 0) throw ImageError(name + ": ELF file without contents to load");
    if (hi - lo > FLASH_SIZE)
        throw ImageError(name + ": image of " + std::to_string(hi - lo) + " bytes does not fit the 2 MB flash");
    img.flash_.assign(static_cast<std::size_t>(hi - lo), 0);
    for (const auto &s : img.segments_)
        if (!s.data.empty()) std::copy(s.data.begin(), s.data.end(), img.flash_.begin() + (s.paddr - lo));

    // Symbols.
    Elf_Scn *scn = nullptr;
    while ((scn = elf_nextscn(elf.get(), scn)) != nullptr) {
        GElf_Shdr sh;
        if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB) continue;
        Elf_Data *data = elf_getdata(scn, nullptr);
        if (!data || sh.sh_entsize == 0) continue;
        std::size_t n = sh.sh_size / sh.sh_entsize;
        for (std::size_t i = 0; i < n; ++i) {
            GElf_Sym sym;
            if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
            int type = GELF_ST_TYPE(sym.st_info);
            if (type == STT_SECTION || type == STT_FILE) continue;
            const char *nm = elf_strptr(elf.get(), sh.sh_link, sym.st_name);
            if (!nm || !*nm || nm[0] == '$') continue;  // mapping symbols $a, $d
            Symbol s;
            s.name = nm;
            s.addr = static_cast<std::uint32_t>(sym.st_value);
            s.size = static_cast<std::uint32_t>(sym.st_size);
            s.function = type == STT_FUNC;
            bool global = GELF_ST_BIND(sym.st_info) != STB_LOCAL;
            auto it = img.symbols_.find(s.name);
            if (it == img.symbols_.end()) {
                img.symbols_.emplace(s.name, s);
                if (global) img.globals_.insert(s.name);
            } else if (global && !img.globals_.count(s.name)) {
                it->second = s;
                img.globals_.insert(s.name);
            }
        }
    }
    return img;
}

bool Image::has_reset_vector() const {
    if (flash_.size() < 4) return false;
    const std::uint32_t w0 = flash_[0] | flash_[1] << 8 | flash_[2] << 16 | std::uint32_t(flash_[3]) << 24;
    // A raw file has nothing else that tells firmware from other data: it must start as
    // firmware does. An ELF is known to be a program: any instruction executed always will do.
    return elf_ ? executed_always(arm7::decode(w0, 0, false)) : plausible_reset_vector(w0);
}

const Symbol *Image::symbol(const std::string &name) const {
    auto it = symbols_.find(name);
    return it == symbols_.end() ? nullptr : &it->second;
}

const Symbol *Image::symbol_at(std::uint32_t addr) const {
    const Symbol *best = nullptr, *label = nullptr;
    for (const auto &[n, s] : symbols_) {
        if (s.size == 0) {
            // A label without a size: the nearest one before addr, within 4 KB.
            if (s.addr <= addr && addr - s.addr < 0x1000 && (!label || s.addr > label->addr)) label = &s;
            continue;
        }
        if (addr < s.addr || addr >= s.addr + s.size) continue;
        if (!best || s.size < best->size) best = &s;
    }
    return best ? best : label;
}

}  // namespace vb
