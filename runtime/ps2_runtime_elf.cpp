// ELF loading and the host paths. Not built yet.
#include "ps2_runtime.h"

#include <iostream>
#include <mutex>

namespace {
std::mutex& ioPathsMutex() {
    static std::mutex mutex;
    return mutex;
}
PS2Runtime::IoPaths& ioPathsStorage() {
    static PS2Runtime::IoPaths paths;
    return paths;
}
}  // namespace

bool PS2Runtime::loadELF(const std::string& path) {
    std::cerr << "[elf] loading " << path << " is not built yet" << std::endl;
    return false;
}

void PS2Runtime::configureIoPathsFromElf(const std::string&) {}

PS2Runtime::IoPaths PS2Runtime::getIoPaths() {
    std::lock_guard<std::mutex> lock(ioPathsMutex());
    return ioPathsStorage();
}

void PS2Runtime::setIoPaths(const IoPaths& paths) {
    std::lock_guard<std::mutex> lock(ioPathsMutex());
    ioPathsStorage() = paths;
}
