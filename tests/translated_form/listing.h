// Reads guest/asm/form_cases.dis, the disassembly the hand translation was
// made from, and derives from it what the registry must hold: the function
// starts (symbols), and the resume labels (return addresses of calls inside
// their function, targets of backward branches).
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace formtest {

struct ListedInstruction {
    std::uint32_t address;
    std::string mnemonic;
    std::string operands;
};

struct ListedFunction {
    std::string name;
    std::uint32_t start = 0;
    std::uint32_t end = 0;  // the next function's start
    std::vector<ListedInstruction> code;
    std::set<std::uint32_t> resumeLabels;
};

inline bool isBranch(const std::string& m) {
    return m == "b" || m.rfind("beq", 0) == 0 || m.rfind("bne", 0) == 0 || m.rfind("bgez", 0) == 0 ||
           m.rfind("bgtz", 0) == 0 || m.rfind("blez", 0) == 0 || m.rfind("bltz", 0) == 0 || m.rfind("bc1", 0) == 0;
}

// The hexadecimal target printed before "<symbol>" in a branch's operands.
inline std::uint32_t branchTarget(const std::string& operands) {
    static const std::regex target(R"(([0-9a-f]+) <)");
    std::smatch m;
    return std::regex_search(operands, m, target) ? static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16)) : 0;
}

inline std::vector<ListedFunction> readListing(const std::string& path) {
    std::ifstream in(path);
    static const std::regex header(R"(^([0-9a-f]{8}) <([A-Za-z_][A-Za-z0-9_]*)>:$)");
    static const std::regex line(R"(^\s+([0-9a-f]+):\t[0-9a-f]{8} \t(\S+)\t?(.*)$)");
    std::vector<ListedFunction> functions;
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_match(text, m, header)) {
            ListedFunction f;
            f.name = m[2];
            f.start = static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16));
            functions.push_back(f);
        } else if (!functions.empty() && std::regex_match(text, m, line)) {
            functions.back().code.push_back(
                {static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16)), m[2], m[3]});
        }
    }
    for (std::size_t i = 0; i < functions.size(); ++i) {
        ListedFunction& f = functions[i];
        f.end = i + 1 < functions.size() ? functions[i + 1].start : f.code.back().address + 4;
        for (const ListedInstruction& insn : f.code) {
            if (insn.mnemonic == "jal" || insn.mnemonic == "jalr") {
                const std::uint32_t ret = insn.address + 8;
                if (ret > f.start && ret < f.end) {
                    f.resumeLabels.insert(ret);
                }
            } else if (isBranch(insn.mnemonic)) {
                const std::uint32_t target = branchTarget(insn.operands);
                if (target < insn.address && target > f.start && target < f.end) {
                    f.resumeLabels.insert(target);
                }
            }
        }
    }
    return functions;
}

}  // namespace formtest
