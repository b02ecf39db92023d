// The one translation unit that compiles Boost.JSON for every program that links this library.
#include <boost/json/src.hpp>
