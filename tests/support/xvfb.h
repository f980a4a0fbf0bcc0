// A private X server for the tests that need a real window: started on a
// display of its own, stopped when the object goes.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace vantorra::test {

class Xvfb {
public:
    static bool available() { return std::system("command -v Xvfb >/dev/null 2>&1") == 0; }

    // `base` keeps test programs that run at once on different displays.
    explicit Xvfb(int base, const char* screen = "1280x720x24")
        : m_display(":" + std::to_string(base + ::getpid() % 400)) {
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execlp("Xvfb", "Xvfb", m_display.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const std::string socket = "/tmp/.X11-unix/X" + m_display.substr(1);
        for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Xvfb() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& display() const { return m_display; }

private:
    std::string m_display;
    pid_t m_pid = -1;
};

}  // namespace vantorra::test
