// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/system/GLibClock.hpp"

#include <glib.h>

#include <memory>

namespace mev {

// Reads monotonic time for measuring intervals and wall time in Unix seconds, and converts wall
// seconds to and from the local calendar. The two scales must not be mixed, since monotonic time
// has no relation to dates and wall time jumps when the system clock is set. Calendar conversions
// can yield null, which the methods answer with a fallback value.
double GLibClock::now() const {
    return static_cast<double>(g_get_monotonic_time()) / G_USEC_PER_SEC;
}

std::int64_t GLibClock::wallNow() const {
    return g_get_real_time() / G_USEC_PER_SEC;
}

namespace {

struct DateTimeUnref {
    void operator()(GDateTime* value) const { g_date_time_unref(value); }
};
using DateTime = std::unique_ptr<GDateTime, DateTimeUnref>;

}  // namespace

std::int64_t GLibClock::nextLocalTime(std::int64_t after, int hour, int minute) const {
    DateTime start(g_date_time_new_from_unix_local(after));
    if (!start) return after + 24 * 3600;
    // Each of the next days at that time, where it exists (a change of clocks can skip it).
    for (int day = 0; day <= 2; ++day) {
        DateTime date(g_date_time_add_days(start.get(), day));
        if (!date) break;
        DateTime candidate(g_date_time_new_local(
            g_date_time_get_year(date.get()), g_date_time_get_month(date.get()),
            g_date_time_get_day_of_month(date.get()), hour, minute, 0));
        // Strictly later, so passing in the time just returned moves on to another day. At 10:00,
        // a request for 11:30 gives today and one for 09:00 gives tomorrow.
        if (candidate && g_date_time_to_unix(candidate.get()) > after) {
            return g_date_time_to_unix(candidate.get());
        }
    }
    return after + 24 * 3600;
}

Clock::LocalTime GLibClock::localTime(std::int64_t wall, std::int64_t reference) const {
    DateTime at(g_date_time_new_from_unix_local(wall));
    DateTime from(g_date_time_new_from_unix_local(reference));
    if (!at || !from) return {};
    LocalTime local;
    local.hour = g_date_time_get_hour(at.get());
    local.minute = g_date_time_get_minute(at.get());
    // Both dates are moved to noon so that only the calendar day counts: 23:50 to 00:10 is one day
    // apart.
    DateTime fromDay(g_date_time_new_local(g_date_time_get_year(from.get()),
                                           g_date_time_get_month(from.get()),
                                           g_date_time_get_day_of_month(from.get()), 12, 0, 0));
    DateTime atDay(g_date_time_new_local(g_date_time_get_year(at.get()),
                                         g_date_time_get_month(at.get()),
                                         g_date_time_get_day_of_month(at.get()), 12, 0, 0));
    if (fromDay && atDay) {
        // Division truncates toward zero, so half a day is added away from zero first: 23 hours
        // becomes 35 / 24 = 1, and -23 becomes -35 / 24 = -1.
        const GTimeSpan apart = g_date_time_difference(atDay.get(), fromDay.get());
        // Noon to noon: a day of 23 or 25 hours still rounds to one.
        local.daysAfterReference = static_cast<int>(
            (apart + (apart >= 0 ? G_TIME_SPAN_HOUR * 12 : -G_TIME_SPAN_HOUR * 12)) /
            G_TIME_SPAN_DAY);
    }
    return local;
}

}  // namespace mev
