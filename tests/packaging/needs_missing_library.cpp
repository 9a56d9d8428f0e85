// Calling flicrun_gone leaves this module a symbol that another library must supply.
extern "C" int flicrun_gone();
extern "C" int flicrun_needs_gone() { return flicrun_gone(); }
