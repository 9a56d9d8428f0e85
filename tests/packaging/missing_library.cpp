// Fixtures of the export module test: a library that the test leaves where no loader looks,
// and a module that needs it, as the export module needs FFmpeg's.
extern "C" int flicrun_gone() { return 1; }
