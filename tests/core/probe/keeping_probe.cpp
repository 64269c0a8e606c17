// Exits with 10 where this process keeps freed memory for later requests, 11 where it keeps nothing. The
// overcommit mode is read as the library loads, so only a fresh program shows a mode a test has put in place.
#include "core/mem/huge_pages.hpp"

int main() { return kiv::mem::keeping_is_safe() ? 10 : 11; }
