// A library that only the SharedLibrary test loads, so that whether the
// loader still has it mapped tells what SharedLibrary did with it. Built a
// second time with KELVO_PROBE_UNBOUND, its function calls one that no
// library defines: it loads only when functions are bound on first call.
extern "C" {

#ifdef KELVO_PROBE_UNBOUND
int kelvo_probe_nowhere(void);
int kelvo_probe_answer(void) { return kelvo_probe_nowhere(); }
#else
int kelvo_probe_answer(void) { return 42; }
#endif

}  // extern "C"
