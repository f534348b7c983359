// The passphrase from the controlling terminal (/dev/tty), echo off.
#include "Passphrase.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace rqcli {

bool AskPassphrase(const std::string& Prompt, std::string& Passphrase) {
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0) return false;
    termios saved{};
    const bool terminal = ::tcgetattr(tty, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
        [[maybe_unused]] const ssize_t w = ::write(tty, Prompt.data(), Prompt.size());
        Passphrase.clear();
        char c = 0;
        while (::read(tty, &c, 1) == 1 && c != '\n') Passphrase += c;
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    }
    ::close(tty);
    return terminal;
}

}  // namespace rqcli
