// Copies of a plug-in module as a damaged disk leaves them: the right size, with one 4 KiB
// block of zeros. The block is chosen by what it holds, found from the module's own tables,
// so the copies hit the same structures whatever the build: the places where loading the
// damaged module crashes the system loader or makes it stop the process.
#pragma once

#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

enum class ModulePart {
    dynamicSymbols,       // the middle of the dynamic symbol table
    relocations,          // the middle of the relocation table
    procedureRelocations, // the relocations of the procedure linkage table
    dynamicSection,       // the dynamic section (the loader's table of contents)
};

inline const char* modulePartName(ModulePart part) {
    switch (part) {
        case ModulePart::dynamicSymbols: return "dynamic symbols";
        case ModulePart::relocations: return "relocations";
        case ModulePart::procedureRelocations: return "procedure relocations";
        case ModulePart::dynamicSection: return "dynamic section";
    }
    return "?";
}

// The file offset of the 4 KiB block holding `part` of the module read from `file`.
inline std::uint64_t damagedBlockOffset(std::istream& file, ModulePart part) {
    file.seekg(0, std::ios::end);
    const auto size = static_cast<std::uint64_t>(file.tellg());
    auto read = [&](std::uint64_t offset, auto& value) {
        if (offset > size || sizeof value > size - offset) throw std::runtime_error("module too short");
        file.seekg(static_cast<std::streamoff>(offset));
        file.read(reinterpret_cast<char*>(&value), sizeof value);
    };
    ElfW(Ehdr) header{};
    read(0, header);
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    for (std::size_t i = 0; i < segments.size(); ++i) read(header.e_phoff + i * sizeof(ElfW(Phdr)), segments[i]);
    auto fileOffset = [&](std::uint64_t address) -> std::uint64_t {
        for (const auto& s : segments) {
            if (s.p_type == PT_LOAD && address >= s.p_vaddr && address < s.p_vaddr + s.p_filesz)
                return address - s.p_vaddr + s.p_offset;
        }
        throw std::runtime_error("address outside the module's file");
    };
    std::optional<std::uint64_t> dynamicOffset;
    for (const auto& s : segments) {
        if (s.p_type == PT_DYNAMIC) dynamicOffset = s.p_offset;
    }
    if (!dynamicOffset) throw std::runtime_error("no dynamic section");
    std::uint64_t symbols = 0, strings = 0, relocations = 0, relocationBytes = 0, procedureRelocations = 0;
    for (std::uint64_t at = *dynamicOffset;; at += sizeof(ElfW(Dyn))) {
        ElfW(Dyn) entry{};
        read(at, entry);
        if (entry.d_tag == DT_NULL) break;
        if (entry.d_tag == DT_SYMTAB) symbols = entry.d_un.d_ptr;
        if (entry.d_tag == DT_STRTAB) strings = entry.d_un.d_ptr;
        if (entry.d_tag == DT_RELA) relocations = entry.d_un.d_ptr;
        if (entry.d_tag == DT_RELASZ) relocationBytes = entry.d_un.d_val;
        if (entry.d_tag == DT_JMPREL) procedureRelocations = entry.d_un.d_ptr;
    }
    std::uint64_t offset = 0;
    switch (part) {
        // The symbol table ends where its names begin (as the linker lays them out).
        case ModulePart::dynamicSymbols: offset = fileOffset(symbols + (strings - symbols) / 2); break;
        case ModulePart::relocations: offset = fileOffset(relocations + relocationBytes / 2); break;
        case ModulePart::procedureRelocations: offset = fileOffset(procedureRelocations); break;
        case ModulePart::dynamicSection: offset = *dynamicOffset; break;
    }
    if (offset < 4096) throw std::runtime_error("the block would hold the module's header");
    return offset / 4096 * 4096;
}

// Writes to `destination` a copy of the module at `source` with the 4 KiB block holding `part`
// zeroed.
inline void writeDamagedModule(const std::string& source, const std::string& destination, ModulePart part) {
    std::filesystem::create_directories(std::filesystem::path(destination).parent_path());
    std::filesystem::copy_file(source, destination, std::filesystem::copy_options::overwrite_existing);
    std::fstream file(destination, std::ios::binary | std::ios::in | std::ios::out);
    const std::uint64_t block = damagedBlockOffset(file, part);
    const std::uint64_t size = std::filesystem::file_size(destination);
    const std::string zeros(static_cast<std::size_t>(std::min<std::uint64_t>(4096, size - block)), '\0');
    file.clear();
    file.seekp(static_cast<std::streamoff>(block));
    file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    if (!file.flush()) throw std::runtime_error("cannot write " + destination);
}

inline constexpr ModulePart kAllDamagedParts[] = {ModulePart::dynamicSymbols, ModulePart::relocations,
                                                   ModulePart::procedureRelocations, ModulePart::dynamicSection};

}  // namespace testing_support
