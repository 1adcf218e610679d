#include "driver/check.h"

namespace driver {

int run_check(console& con) {
    con.say("--check is not available yet\n");
    return 1;
}

}  // namespace driver
