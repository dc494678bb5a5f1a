/* Preloaded into every program of the emulated i386 root (its /etc/ld.so.preload).
 * Also built for x86_64, for the root's native Wine server, where the kernel
 * gives the trap number and nothing is changed.
 *
 * qemu-i386 delivers SIGSEGV and SIGBUS with the trap number in the signal
 * context left at -1. Wine reads that number to tell a page fault from other
 * faults, takes -1 for an illegal instruction and ends the program, also where
 * Windows code catches a memory fault on purpose (IsBadReadPtr and the like).
 * This library stands between sigaction and the handlers of those two signals
 * and fills in the number the processor gives, from the signal's si_code,
 * before the program's own handler runs. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stddef.h>
#include <ucontext.h>

enum { TRAP_GENERAL_PROTECTION = 13, TRAP_PAGE_FAULT = 14, TRAP_ALIGNMENT_CHECK = 17 };

typedef void handler_function(int, siginfo_t*, void*);
typedef int sigaction_function(int, const struct sigaction*, struct sigaction*);

/* The program's handler of each wrapped signal. */
static handler_function* volatile handlers[NSIG];

static void fill_in_trap(int sig, siginfo_t* info, void* context) {
    greg_t* trap = &((ucontext_t*)context)->uc_mcontext.gregs[REG_TRAPNO];
    if (*trap == -1) {
        if (sig == SIGBUS)
            *trap = info->si_code == BUS_ADRALN ? TRAP_ALIGNMENT_CHECK : TRAP_PAGE_FAULT;
        else
            *trap = info->si_code == SI_KERNEL ? TRAP_GENERAL_PROTECTION : TRAP_PAGE_FAULT;
    }
    handlers[sig](sig, info, context);
}

int sigaction(int sig, const struct sigaction* act, struct sigaction* old) {
    static sigaction_function* next;
    if (next == NULL) next = (sigaction_function*)dlsym(RTLD_NEXT, "sigaction");
    if (sig != SIGSEGV && sig != SIGBUS) return next(sig, act, old);

    handler_function* previous = handlers[sig];
    struct sigaction wrapped;
    if (act != NULL && (act->sa_flags & SA_SIGINFO) && act->sa_handler != SIG_DFL && act->sa_handler != SIG_IGN) {
        handlers[sig] = act->sa_sigaction;
        wrapped = *act;
        wrapped.sa_sigaction = fill_in_trap;
        act = &wrapped;
    }
    const int result = next(sig, act, old);
    if (result != 0) handlers[sig] = previous;
    if (result == 0 && old != NULL && (old->sa_flags & SA_SIGINFO) && old->sa_sigaction == fill_in_trap)
        old->sa_sigaction = previous;
    return result;
}
