#include "runtime/crash_report.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

namespace keldane {
namespace {

// The signals that end the process by a fault of its own, with their names.
struct FatalSignal {
  int number;
  const char* name;
  const char* meaning;
};

constexpr std::array<FatalSignal, 5> kFatalSignals{{
    {SIGSEGV, "SIGSEGV", "segmentation fault"},
    {SIGBUS, "SIGBUS", "bus error"},
    {SIGFPE, "SIGFPE", "arithmetic exception"},
    {SIGILL, "SIGILL", "illegal instruction"},
    {SIGABRT, "SIGABRT", "abort"},
}};

constexpr int kMaxFrames = 64;

// Builds one line in a fixed buffer without allocating, for the signal
// handler. What does not fit is cut.
class LineBuffer {
 public:
  LineBuffer& Text(std::string_view text) {
    for (char c : text) {
      if (size_ < buffer_.size()) buffer_[size_++] = c;
    }
    return *this;
  }

  LineBuffer& Decimal(std::uint64_t value) {
    std::array<char, 20> digits{};
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) Text(std::string_view(&digits[--count], 1));
    return *this;
  }

  LineBuffer& Hex(std::uintptr_t value) {
    Text("0x");
    std::array<char, 16> digits{};
    std::size_t count = 0;
    do {
      digits[count++] = "0123456789abcdef"[value % 16];
      value /= 16;
    } while (value != 0);
    while (count > 0) Text(std::string_view(&digits[--count], 1));
    return *this;
  }

  // Writes the line to standard error, however many writes it takes.
  void WriteToStandardError() const { WriteAll(buffer_.data(), size_); }

  static void WriteAll(const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t written = write(STDERR_FILENO, data, size);
      if (written <= 0) return;  // nothing more can be done from here
      data += written;
      size -= static_cast<std::size_t>(written);
    }
  }

 private:
  std::array<char, 256> buffer_{};
  std::size_t size_ = 0;
};

// The one line that names the signal and where it came from.
void WriteSignalLine(int signal_number, const siginfo_t& info) {
  const char* name = "signal";
  const char* meaning = "fatal signal";
  for (const FatalSignal& fatal : kFatalSignals) {
    if (fatal.number == signal_number) {
      name = fatal.name;
      meaning = fatal.meaning;
    }
  }
  LineBuffer line;
  line.Text("[FATAL] Caught ").Text(name).Text(" (").Text(meaning);
  if (info.si_code <= 0) {
    // Sent with kill(), raise() or abort() rather than raised by a fault.
    if (info.si_pid == getpid()) {
      line.Text(", raised by the process itself");
    } else {
      line.Text(", sent by process ").Decimal(static_cast<std::uint64_t>(info.si_pid));
    }
  } else {
    // The address the fault concerns: the memory for SIGSEGV and SIGBUS, the
    // instruction for SIGFPE and SIGILL.
    line.Text(" at address ").Hex(reinterpret_cast<std::uintptr_t>(info.si_addr));
  }
  line.Text(") in thread ").Decimal(static_cast<std::uint64_t>(gettid())).Text("; backtrace:\n");
  line.WriteToStandardError();
}

extern "C" void ReportFatalSignal(int signal_number, siginfo_t* info, void*) {
  WriteSignalLine(signal_number, *info);
  std::array<void*, kMaxFrames> frames{};
  const int count = backtrace(frames.data(), kMaxFrames);
  backtrace_symbols_fd(frames.data(), count, STDERR_FILENO);
  // The handler was reset to the default action on entry (SA_RESETHAND), and
  // the signal is blocked while the handler runs: raised again, it ends the
  // process by its default action as soon as the handler returns.
  raise(signal_number);
}

// The name of a type as written in C++, or as the compiler mangled it.
std::string Demangled(const char* mangled) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

[[noreturn]] void ReportTermination() {
  std::string text = "[FATAL] Terminating: ";
  if (std::exception_ptr current = std::current_exception()) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    text += "uncaught exception of type " + (type ? Demangled(type->name()) : "unknown");
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& error) {
      text += std::string(": ") + error.what();
    } catch (...) {
      // Not a std::exception: its type is all there is to say.
    }
  } else {
    text += "std::terminate called without an active exception";
  }
  text += '\n';
  LineBuffer::WriteAll(text.data(), text.size());
  std::abort();  // the SIGABRT report adds the backtrace
}

}  // namespace

void InstallCrashReport() {
  // backtrace() loads the unwinder on its first call, which allocates: done
  // here, so that the handler never does.
  std::array<void*, 1> warm_up{};
  backtrace(warm_up.data(), 1);

  struct sigaction action {};
  action.sa_sigaction = ReportFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const FatalSignal& fatal : kFatalSignals) sigaction(fatal.number, &action, nullptr);
  std::set_terminate(ReportTermination);
}

SignalStack::SignalStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
  void* memory = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kBytes;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(memory, kBytes);
    return;
  }
  memory_ = memory;
}

SignalStack::~SignalStack() {
  if (memory_ == nullptr) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  munmap(memory_, kBytes);
}

}  // namespace keldane
