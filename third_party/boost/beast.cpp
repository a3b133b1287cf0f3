// Beast's non-template code, compiled once for the whole build.
#include <boost/beast/src.hpp>
