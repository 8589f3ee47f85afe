#include "pst/check/check_context.h"
namespace pst::check {
void checkMessaging(CheckContext&) {}
}
