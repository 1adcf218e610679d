// The listing's date text.
#include "bbsfiles/records.h"

#include <cstdio>

#include "dos/dos_host.h"

namespace bbsfiles {

std::string format_date(int year, int month, int day) {
    char buf[16];
    // The remainders hold each part to two digits, so the year 2099 prints as 99 and 2000 as 00.
    snprintf(buf, sizeof buf, "%02d/%02d/%02d", month % 100, day % 100, year % 100);
    return buf;
}

std::string strdate() {
    dos::date d = dos::today();
    return format_date(d.year, d.month, d.day);
}

}  // namespace bbsfiles
