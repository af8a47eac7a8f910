// Boost.URL's compiled part, built into the program (Debian ships its
// headers only).
#include <boost/url/src.hpp>
