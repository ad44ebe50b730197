// The logger is header-only; this unit keeps the core library non-empty and checks the header
// compiles on its own.
#include <quorvel/connector/Logging.h>
