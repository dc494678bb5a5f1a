// Preloaded into the program by the sessions suite: from its constructor,
// before the program's main, a thread of its own reads the environment in a
// tight loop, as a library's thread may (a preloaded clock, a driver). The
// environment must then never change: should the array or any of its entries
// be replaced, the thread notes it in the log and aborts the program.
//
// Only in the program named by NUBEKO_TEST_READER_PROGRAM: the engine's own
// processes inherit the preload and change their environments at their
// start, which is theirs to answer for.
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Made by the constructor and never destroyed: the thread reads them until
// the process has gone.
const std::string* log_path = nullptr;
char** first_array = nullptr;
const std::vector<char*>* first_entries = nullptr;

void note(const std::string& line) {
    const int fd = open(log_path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string text = line + "\n";
    (void)!write(fd, text.data(), text.size());
    close(fd);
}

[[noreturn]] void changed(const char* what) {
    note("changed " + std::to_string(getpid()) + ": " + what);
    std::abort();
}

void* read_environment(void*) {
    for (unsigned long round = 0;; ++round) {
        char** array = environ;
        if (array != first_array) changed("the environment's array was replaced");
        std::size_t length = 0;
        std::size_t i = 0;
        for (; array[i] != nullptr; ++i) {
            if (i >= first_entries->size() || array[i] != (*first_entries)[i]) changed("an entry was replaced");
            length += std::strlen(array[i]);
        }
        if (i != first_entries->size()) changed("an entry was removed");
        if (std::getenv("FAKETIME_WAIT_MS") == nullptr && length == 0) changed("the environment is empty");
        if (round % 1000 == 999) {
            // By the system call itself: a preloaded clock's nanosleep may be
            // called here before that library's own constructor has run.
            const timespec pause{0, 200000};
            syscall(SYS_nanosleep, &pause, nullptr);
        }
    }
    return nullptr;
}

__attribute__((constructor)) void start_reading() {
    const char* program = std::getenv("NUBEKO_TEST_READER_PROGRAM");
    const char* log = std::getenv("NUBEKO_TEST_READER_LOG");
    if (program == nullptr || log == nullptr) return;
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) < 0 || std::strcmp(self, program) != 0) return;
    log_path = new std::string(log);
    first_array = environ;
    auto* entries = new std::vector<char*>;
    for (char** entry = environ; *entry != nullptr; ++entry) entries->push_back(*entry);
    first_entries = entries;
    pthread_t thread{};
    if (pthread_create(&thread, nullptr, read_environment, nullptr) != 0) return;
    pthread_detach(thread);
    note("reading " + std::to_string(getpid()));
}

}  // namespace
