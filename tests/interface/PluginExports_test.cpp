// The built plug-in file as the host finds it: exactly one export, "main",
// undecorated; on Windows no DLL beyond the system's own; and the export
// really creates an instance that answers and closes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "interface/SE1Records.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

using ::testing::ElementsAre;

namespace {

#ifdef _WIN32
// The directory macro must expand to a string literal, because it is joined to the file name by
// literal concatenation.
const char* const kPluginPath = TAMSOREL_PLUGIN_DIR "/TamsorelII.dll";
#else
const char* const kPluginPath = TAMSOREL_PLUGIN_DIR "/TamsorelII.so";
#endif

// A file that can't be opened gives an empty vector rather than an error, so the tests check the
// size before they parse.
std::vector<uint8_t> ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bounds-checked little-endian reads; a read past the end marks the image bad.
class Image {
public:
    explicit Image(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    bool ok() const { return m_ok; }
    size_t size() const { return m_bytes.size(); }

    // Failure is sticky: a bad read returns 0 and clears m_ok for good, so parsers can read
    // several fields and test ok() once. The offset is compared first so that the subtraction
    // can't wrap around.
    uint64_t Read(uint64_t offset, int width) {
        if (offset > m_bytes.size() || m_bytes.size() - offset < static_cast<uint64_t>(width)) {
            m_ok = false;
            return 0;
        }
        uint64_t v = 0;
        // Goes from the highest byte down, so the first byte ends up lowest: 50 45 00 00 reads as
        // 0x00004550.
        for (int i = width - 1; i >= 0; --i) v = (v << 8) | m_bytes[static_cast<size_t>(offset) + i];
        return v;
    }
    uint32_t U16(uint64_t offset) { return static_cast<uint32_t>(Read(offset, 2)); }
    uint32_t U32(uint64_t offset) { return static_cast<uint32_t>(Read(offset, 4)); }
    uint64_t U64(uint64_t offset) { return Read(offset, 8); }
    // Reads up to a terminating zero. Text that runs off the end of the image marks it bad and
    // returns what was gathered.
    std::string Text(uint64_t offset) {
        std::string s;
        while (true) {
            if (offset >= m_bytes.size()) {
                m_ok = false;
                return s;
            }
            const char c = static_cast<char>(m_bytes[static_cast<size_t>(offset++)]);
            if (c == '\0') return s;
            s += c;
        }
    }

private:
    std::vector<uint8_t> m_bytes;
    bool m_ok = true;
};

#ifdef _WIN32

struct PeDirectories {
    std::vector<std::string> exportNames;
    // Kept apart from the names because a function can be exported by ordinal alone and would then
    // not appear among them.
    uint32_t exportedFunctions = 0;
    std::vector<std::string> importedDlls;
};

// Reads the export and import directories of a 32-bit PE image.
bool ReadPe(Image& pe, PeDirectories& out) {
    if (pe.U16(0) != 0x5A4D) return false;  // "MZ"
    const uint32_t header = pe.U32(0x3C);
    if (pe.U32(header) != 0x00004550) return false;  // "PE\0\0"
    const uint32_t coff = header + 4;
    const uint32_t sectionCount = pe.U16(coff + 2);
    const uint32_t optionalSize = pe.U16(coff + 16);
    const uint32_t optional = coff + 20;
    // The fixed offset 96 used next holds for PE32; the 64-bit format has another magic and a
    // longer header before its directories.
    if (pe.U16(optional) != 0x10B) return false;  // PE32
    const uint32_t directories = optional + 96;
    // The section table follows the optional header, whose length is taken from the file header
    // rather than assumed.
    const uint32_t sections = optional + optionalSize;

    // Turns an address relative to the loaded image into a file offset by finding the section that
    // holds it. With a section at address 0x2000 and raw data at 0x800, 0x2010 becomes 0x810.
    // Returns false when no section covers the address.
    auto fileOffset = [&](uint32_t rva, uint64_t& offset) {
        for (uint32_t i = 0; i < sectionCount; ++i) {
            const uint32_t s = sections + i * 40;
            const uint32_t virtualSize = pe.U32(s + 8);
            const uint32_t address = pe.U32(s + 12);
            const uint32_t rawSize = pe.U32(s + 16);
            const uint32_t raw = pe.U32(s + 20);
            // Either size may be the larger: file data is padded to an alignment, while memory may
            // have a zero-filled tail. An offset that falls past the file is caught by Read.
            const uint32_t extent = std::max(virtualSize, rawSize);
            if (rva >= address && rva - address < extent) {
                offset = static_cast<uint64_t>(raw) + (rva - address);
                return true;
            }
        }
        return false;
    };

    const uint32_t exportRva = pe.U32(directories + 0);
    uint64_t exports = 0;
    if (exportRva != 0) {
        if (!fileOffset(exportRva, exports)) return false;
        out.exportedFunctions = pe.U32(exports + 20);
        const uint32_t nameCount = pe.U32(exports + 24);
        uint64_t names = 0;
        // With no names the table address may be zero, so it is looked up only when there is
        // something to read.
        if (nameCount > 0 && !fileOffset(pe.U32(exports + 32), names)) return false;
        // Testing ok() here stops a corrupt count from driving the loop far beyond the data.
        for (uint32_t i = 0; i < nameCount && pe.ok(); ++i) {
            uint64_t name = 0;
            if (!fileOffset(pe.U32(names + 4 * i), name)) return false;
            out.exportNames.push_back(pe.Text(name));
        }
    }

    // Ordinary imports (directory 1) and delay-loaded ones (directory 13):
    // both name DLLs the loader must find.
    const uint32_t importRva = pe.U32(directories + 8);
    uint64_t imports = 0;
    if (importRva != 0) {
        if (!fileOffset(importRva, imports)) return false;
        for (uint64_t d = imports; pe.ok(); d += 20) {
            const uint32_t nameRva = pe.U32(d + 12);
            // A zeroed descriptor ends the list. A read past the end also yields zeros and stops
            // here, and the final ok() then reports the failure.
            if (nameRva == 0 && pe.U32(d + 16) == 0) break;
            uint64_t name = 0;
            if (!fileOffset(nameRva, name)) return false;
            out.importedDlls.push_back(pe.Text(name));
        }
    }
    const uint32_t delayRva = pe.U32(directories + 13 * 8);
    uint64_t delayed = 0;
    if (delayRva != 0) {
        if (!fileOffset(delayRva, delayed)) return false;
        // Delay-load descriptors are 32 bytes long with the name at offset 4, unlike the 20-byte
        // ordinary ones with it at 12.
        for (uint64_t d = delayed; pe.ok(); d += 32) {
            const uint32_t nameRva = pe.U32(d + 4);
            if (nameRva == 0) break;
            uint64_t name = 0;
            if (!fileOffset(nameRva, name)) return false;
            out.importedDlls.push_back(pe.Text(name));
        }
    }
    return pe.ok();
}

std::string Lower(std::string s) {
    // tolower is undefined for negative values other than EOF, which a plain char above 0x7F may
    // be, hence the cast to unsigned char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool IsSystemDll(const std::string& name) {
    static const char* const kSystem[] = {
        "kernel32.dll", "msvcrt.dll",  "user32.dll",  "advapi32.dll", "ntdll.dll",
        "gdi32.dll",    "shell32.dll", "ole32.dll",   "ws2_32.dll",   "ucrtbase.dll",
        "winmm.dll",    "bcrypt.dll",  "shlwapi.dll", "oleaut32.dll", "comdlg32.dll"};
    const std::string lower = Lower(name);
    // rfind with position 0 can match only at the start, so this is a prefix test. It accepts the
    // whole family of Windows API set names.
    if (lower.rfind("api-ms-win-", 0) == 0) return true;
    return std::find(std::begin(kSystem), std::end(kSystem), lower) != std::end(kSystem);
}

TEST(PluginExports, DllExportsOnlyMainAndImportsOnlySystemDlls) {
    Image pe(ReadFile(kPluginPath));
    ASSERT_GT(pe.size(), 0u) << kPluginPath;
    PeDirectories dirs;
    ASSERT_TRUE(ReadPe(pe, dirs)) << "malformed PE image " << kPluginPath;

    EXPECT_THAT(dirs.exportNames, ElementsAre("main"));
    // Catches a function exported by ordinal without a name, which the name list would not show.
    EXPECT_EQ(dirs.exportedFunctions, 1u);

    // An empty list would let the loop below pass without checking anything.
    EXPECT_FALSE(dirs.importedDlls.empty());
    for (const std::string& dll : dirs.importedDlls) {
        const std::string lower = Lower(dll);
        // These compiler runtimes would fail the system check too; naming them separately makes
        // the cause plain in the report.
        EXPECT_EQ(lower.find("libgcc"), std::string::npos) << dll;
        EXPECT_EQ(lower.find("libstdc++"), std::string::npos) << dll;
        EXPECT_EQ(lower.find("libwinpthread"), std::string::npos) << dll;
        EXPECT_TRUE(IsSystemDll(dll)) << dll << " is not a Windows system DLL";
    }
}

// Owns the module handle and unloads it on scope exit. The handle may be null after a failed load,
// so it must be checked before Find is used.
struct Library {
    explicit Library(const char* path) : handle(LoadLibraryA(path)) {}
    ~Library() {
        if (handle != nullptr) FreeLibrary(handle);
    }
    void* Find(const char* name) const {
        return reinterpret_cast<void*>(GetProcAddress(handle, name));
    }
    static std::string Error() { return "error " + std::to_string(GetLastError()); }
    HMODULE handle;
};

#else  // ELF

// The names the dynamic symbol table defines and makes visible to others.
bool ReadElfExports(Image& elf, std::vector<std::string>& names) {
    if (elf.U32(0) != 0x464C457F) return false;  // "\x7F" "ELF"
    if (elf.Read(4, 1) != 2 || elf.Read(5, 1) != 1) return false;  // 64-bit, little-endian
    const uint64_t sectionTable = elf.U64(0x28);
    const uint32_t entrySize = elf.U16(0x3A);
    const uint32_t count = elf.U16(0x3C);
    for (uint32_t i = 0; i < count && elf.ok(); ++i) {
        const uint64_t s = sectionTable + static_cast<uint64_t>(i) * entrySize;
        // The dynamic symbol table is the one the loader searches. Names in the ordinary symbol
        // table can't be looked up by a host and are passed over.
        if (elf.U32(s + 4) != 11) continue;  // SHT_DYNSYM
        const uint64_t symbols = elf.U64(s + 0x18);
        const uint64_t size = elf.U64(s + 0x20);
        const uint64_t symbolSize = elf.U64(s + 0x38);
        const uint32_t link = elf.U32(s + 0x28);
        // The section's link field is the index of its string table, whose file offset is read
        // from that section's own header.
        const uint64_t strings = elf.U64(sectionTable + static_cast<uint64_t>(link) * entrySize + 0x18);
        // A zero entry size would keep the loop below from ever advancing.
        if (symbolSize == 0) return false;
        // Starts at the second entry, as the first in an ELF symbol table is a reserved null
        // symbol.
        for (uint64_t off = symbols + symbolSize; off < symbols + size && elf.ok(); off += symbolSize) {
            const uint32_t name = elf.U32(off);
            const uint32_t info = static_cast<uint32_t>(elf.Read(off + 4, 1));
            const uint32_t other = static_cast<uint32_t>(elf.Read(off + 5, 1));
            const uint32_t section = elf.U16(off + 6);
            // The upper four bits hold the binding and the lower four the type: 0x12 is a global
            // function, since 0x12 >> 4 is 1.
            const uint32_t binding = info >> 4;
            const bool defined = section != 0;                // not SHN_UNDEF
            const bool global = binding == 1 || binding == 2;  // STB_GLOBAL, STB_WEAK
            const bool visible = (other & 3) == 0 || (other & 3) == 3;  // default or protected
            if (defined && global && visible) names.push_back(elf.Text(strings + name));
        }
        return elf.ok();
    }
    // An image without a dynamic symbol table counts as malformed, not as one with no exports.
    return false;
}

TEST(PluginExports, SharedObjectExportsOnlyMain) {
    Image elf(ReadFile(kPluginPath));
    ASSERT_GT(elf.size(), 0u) << kPluginPath;
    std::vector<std::string> names;
    ASSERT_TRUE(ReadElfExports(elf, names)) << "malformed ELF image " << kPluginPath;
    EXPECT_THAT(names, ElementsAre("main"));
}

struct Library {
    // RTLD_NOW makes an unresolved symbol fail the load here instead of at a later call.
    // RTLD_LOCAL keeps the plug-in's symbols from resolving references in libraries loaded
    // afterwards.
    explicit Library(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~Library() {
        if (handle != nullptr) dlclose(handle);
    }
    void* Find(const char* name) const { return dlsym(handle, name); }
    static std::string Error() {
        const char* e = dlerror();
        // dlerror returns null when there is nothing to report, and a std::string must not be
        // built from null.
        return e != nullptr ? e : "";
    }
    void* handle;
};

#endif

// The smallest possible host: it answers 0 to whatever the plug-in asks, so the test below needs
// nothing from a real one.
intptr_t SilentHost(SE1Descriptor*, int32_t, int32_t, int32_t, void*, float) { return 0; }

// Runs the export through a short life: create, query, close. The library is declared first and so
// unloads last, after both instances are closed, because their dispatchers point into its code.
TEST(PluginExports, MainCreatesAnInstanceThatAnswersAndCloses) {
    Library library(kPluginPath);
    ASSERT_NE(library.handle, nullptr) << kPluginPath << ": " << Library::Error();
    EXPECT_EQ(library.Find("TamsorelMain"), nullptr);
    EXPECT_EQ(library.Find("SE1DispatcherEntry"), nullptr);
    EXPECT_EQ(library.Find("SE1ProcessEntry"), nullptr);

    using MainFunction = SE1Descriptor* (*)(SE1HostCallback);
    void* symbol = library.Find("main");
    ASSERT_NE(symbol, nullptr);
    MainFunction entry;
    // Copies the bytes because a cast from an object pointer to a function pointer is only
    // conditionally supported in C++.
    std::memcpy(&entry, &symbol, sizeof entry);

    SE1Descriptor* first = entry(&SilentHost);
    SE1Descriptor* second = entry(&SilentHost);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);  // one independent instance per call
    EXPECT_EQ(first->magic, SE1_DESCRIPTOR_MAGIC);
    EXPECT_EQ(first->word_40, 1);
    EXPECT_EQ(first->dispatcher(first, MD_VERSION, 0, 0, nullptr, 0.0f), 1000);
    // 12 is not a known opcode, and the answer must be 0.
    EXPECT_EQ(first->dispatcher(first, 12, 0, 0, nullptr, 0.0f), 0);
    // Closing comes last and must answer 1; the descriptor is not touched afterwards. The second
    // instance is then closed by itself, which shows that closing the first did not take it along.
    EXPECT_EQ(first->dispatcher(first, MD_CLOSE, 0, 0, nullptr, 0.0f), 1);
    EXPECT_EQ(second->dispatcher(second, MD_CLOSE, 0, 0, nullptr, 0.0f), 1);
}

}  // namespace
