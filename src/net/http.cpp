#include "net/http.h"

namespace pravel {

const Error ErrAborted = Error::sentinel("lettura interrotta");

}  // namespace pravel
