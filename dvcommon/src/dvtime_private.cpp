/*
 * Estimates how one clock maps to another, and does arithmetic on timestamps finer than a
 * millisecond. TimeSync collects pairs of local and external stamps through update(), fits a
 * straight line to their distances from a base pair, and converts in either direction with the
 * resulting skew and offset. HighPrecisionTimeStamp holds whole seconds and a fraction; its
 * arithmetic ends in checkRanges(), which moves whole seconds out of the fraction and gives both
 * parts one sign.
 */
#include "dvtime_private.h"

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace davrel {

namespace {

// Wrapping int64 arithmetic (no undefined behaviour on overflow).
int64_t wrapAdd(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

int64_t wrapSub(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

int64_t wrapMul(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

int64_t saturatingAdd(int64_t a, int64_t b)
{
    int64_t r;
    // Overflow needs two operands of the same sign, so the sign of b alone tells which end was
    // passed.
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

// The difference of two stamps as a double: the int64 difference first,
// falling back to double arithmetic only when that difference overflows.
double difference(int64_t a, int64_t b)
{
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r))
        return static_cast<double>(a) - static_cast<double>(b);
    return static_cast<double>(r);
}

// Truncation toward zero; NaN gives 0, values outside the int64 range saturate.
int64_t truncToInt64(double value)
{
    if (std::isnan(value))
        return 0;
    // 2^63 is exact as a double while INT64_MAX is not, hence >= here; -2^63 is itself a valid
    // int64, hence the strict < below.
    if (value >= 9223372036854775808.0)
        return INT64_MAX;
    if (value < -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(value);
}

} // namespace

// ----------------------------------------------------------------- TimeSync

int TimeSyncPrivate::s_tSyncInstanceId = 0;

// The cast through unsigned int turns a negative maximum into a huge one: -1 becomes 4294967295,
// in practice no limit.
TimeSyncPrivate::TimeSyncPrivate(int maximum)
    : maximumSamples(static_cast<uint64_t>(static_cast<unsigned int>(maximum)))
{
    takeNewIdentity();
}

// The atomic increment gives concurrent callers different ids. An id means something only within
// its own counter, so the counter's address is kept with it.
void TimeSyncPrivate::takeNewIdentity()
{
    instanceId = __atomic_add_fetch(&s_tSyncInstanceId, 1, __ATOMIC_SEQ_CST);
    counterAddress = &s_tSyncInstanceId;
}

// Keeps maximumSamples but puts minimumInterval back to 1, so an interval set earlier must be set
// again. This also happens when update() clears by itself.
void TimeSyncPrivate::clear()
{
    samples.clear();
    offset = 0.0;
    skew = 1.0;
    externalBase = 0;
    localBase = 0;
    minimumInterval = 1;
    takeNewIdentity();
}

// Rounds half away from zero: 2.5 gives 3 and -2.5 gives -3.
int64_t TimeSync::roundToInt64(double value)
{
    if (std::isnan(value))
        return 0;
    return truncToInt64(value >= 0 ? std::floor(value + 0.5) : std::ceil(value - 0.5));
}

TimeSync::TimeSync(int maximumSamples)
    : d(new TimeSyncPrivate(maximumSamples))
{
}

TimeSync::TimeSync(const TimeSync& other)
    : d(new TimeSyncPrivate(*other.d))
{
}

// Assigns the contents, not the pointer, so each object keeps its own d for its destructor to
// delete.
TimeSync& TimeSync::operator=(const TimeSync& other)
{
    if (this != &other && d != other.d)
        *d = *other.d;
    return *this;
}

TimeSync::~TimeSync()
{
    delete d;
}

void TimeSync::reset()
{
    d->clear();
}

// Returns the number of samples held rather than a plain flag; 0 means that conversions still use
// the default line.
int TimeSync::isInitialized() const
{
    return static_cast<int>(d->samples.size());
}

// Adds one pair of simultaneous readings and refits the line. A negative stamp in either argument
// discards the whole synchronisation.
void TimeSync::update(const DvTimeStamp& localStamp, const DvTimeStamp& externalStamp)
{
    const int64_t local = localStamp;
    const int64_t external = externalStamp;
    if (local < 0 || external < 0) {
        d->clear();
        return;
    }
    double x = 0.0;
    double y = 0.0;
    if (!d->samples.empty()) {
        // Distances from the base pair keep the sums of squares below far smaller than raw epoch
        // milliseconds would.
        x = difference(local, d->localBase);
        y = difference(external, d->externalBase);
        const double dx = x - d->samples.back().first;
        const double dy = y - d->samples.back().second;
        const double m = static_cast<double>(d->minimumInterval);
        // Both clocks must have advanced by the minimum: with 100, a step of 150 local and 80
        // external is ignored, while a step below zero on either side restarts.
        if (dx < m || dy < m) {
            if (dx < 0 || dy < 0) {
                // A clock went back: start a new synchronisation.
                d->clear();
                // After a restart this pair becomes the new base only if both stamps are positive;
                // with a zero in it the synchronisation stays empty.
                if (!(local > 0 && external > 0))
                    return;
            } else {
                return; // too close to the newest sample
            }
        }
    }
    // The first pair is the base and so the sample (0, 0); with skew 1 and offset 0, conversion is
    // then a plain shift between the clocks.
    if (d->samples.empty()) {
        d->localBase = local;
        d->externalBase = external;
        x = 0.0;
        y = 0.0;
    }
    d->samples.emplace_back(x, y);
    const size_t n = d->samples.size();
    if (n == 1)
        return;
    // Two samples define the line exactly. The older one is still the base at (0, 0), so offset
    // stays 0: a second sample of (1000, 1001) gives skew 1.001.
    if (n == 2) {
        const auto& oldest = d->samples.front();
        const auto& newest = d->samples.back();
        d->skew = (newest.second - oldest.second) / (newest.first - oldest.first);
        return;
    }
    // Least-squares fit of y = skew * x + offset. For (0, 0), (1000, 1001) and (2000, 2002) the
    // denominator is 3 * 5000000 - 3000 * 3000 = 6000000, the skew 6006000 / 6000000 = 1.001 and
    // the offset 0.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto& s : d->samples) {
        sx += s.first;
        sy += s.second;
        sxx += s.first * s.first;
        sxy += s.first * s.second;
    }
    const double count = static_cast<double>(n);
    const double denominator = count * sxx - sx * sx;
    d->offset = (sxx * sy - sx * sxy) / denominator;
    d->skew = (count * sxy - sx * sy) / denominator;

    // Reached only with three or more samples, so at least two remain however small the maximum
    // is. The line just fitted still includes the dropped sample; the next accepted pair refits
    // without it.
    if (n > d->maximumSamples) {
        // Drop the sample with the largest weighted residual; older samples
        // weigh more, the newest is never dropped, ties keep the older one.
        auto end = std::prev(d->samples.end());
        auto chosen = d->samples.begin();
        double best = -1.0;
        double weight = 1.0;
        // Weights fall from 1 towards 0.5: with four samples the three candidates weigh 1, 0.875
        // and 0.75.
        const double step = 0.5 / count;
        for (auto it = d->samples.begin(); it != end; ++it) {
            const double score = std::fabs(d->skew * it->first + d->offset - it->second) * weight;
            if (score > best) {
                best = score;
                chosen = it;
            }
            weight -= step;
        }
        d->samples.erase(chosen);
    }
}

DvTimeStamp TimeSync::externalTime(const DvTimeStamp& local) const
{
    const double value = difference(local, d->localBase) * d->skew + d->offset;
    return saturatingAdd(d->externalBase, roundToInt64(value));
}

// Solves the same line for x: external 7002 in that example gives 2002 / 1.001 = 2000, hence 3000.
DvTimeStamp TimeSync::localTime(const DvTimeStamp& external) const
{
    const double value = (difference(external, d->externalBase) - d->offset) / d->skew;
    return saturatingAdd(d->localBase, roundToInt64(value));
}

double TimeSync::skew() const
{
    return d->skew;
}

// Affects later updates only; samples already held are not checked again.
void TimeSync::setMinimumTimeInterval(int64_t milliseconds)
{
    d->minimumInterval = milliseconds;
}

bool TimeSync::isSameTimeSyncAs(const TimeSync& other) const
{
    return d->instanceId == other.d->instanceId && d->counterAddress == other.d->counterAddress;
}

// --------------------------------------------------- HighPrecisionTimeStamp

HighPrecisionTimeStamp::HighPrecisionTimeStamp()
    : m_seconds(0)
    , m_fraction(0.0)
{
}

// With negative seconds a positive fraction counts as a magnitude: (-2, 0.25) means -2.25, not
// -1.75.
HighPrecisionTimeStamp::HighPrecisionTimeStamp(int64_t seconds, double fraction)
    : m_seconds(seconds)
    , m_fraction(seconds < 0 && fraction > 0 ? -fraction : fraction)
{
    checkRanges();
}

// Quotient and remainder share a sign, so -1500 becomes -1 and -0.5.
HighPrecisionTimeStamp::HighPrecisionTimeStamp(const DvTimeStamp& milliseconds)
    : m_seconds(milliseconds / 1000)
    , m_fraction(static_cast<double>(milliseconds % 1000) / 1000.0)
{
    checkRanges();
}

HighPrecisionTimeStamp::HighPrecisionTimeStamp(const HighPrecisionTimeStamp& other)
    : m_seconds(other.m_seconds)
    , m_fraction(other.m_fraction)
{
}

// Skips the constructor's sign rule, because in a computed result the parts simply add up: -2 and
// 0.25 must give -1.75, stored as -1 and -0.75.
HighPrecisionTimeStamp HighPrecisionTimeStamp::normalised(int64_t seconds, double fraction)
{
    HighPrecisionTimeStamp result;
    result.m_seconds = seconds;
    result.m_fraction = fraction;
    result.checkRanges();
    return result;
}

// Restores the rule the comparisons and toString() rely on: a finite fraction stays below 1 in
// magnitude and never has the opposite sign to non-zero seconds. With 0 seconds the fraction alone
// carries the sign. For example, 2 and -0.25 become 1 and 0.75.
void HighPrecisionTimeStamp::checkRanges()
{
    // A NaN or infinite fraction has no whole part to move.
    if (std::isfinite(m_fraction)) {
        const int64_t whole = truncToInt64(m_fraction);
        if (whole != 0) {
            m_seconds = wrapAdd(m_seconds, whole);
            m_fraction -= static_cast<double>(whole);
        }
    }
    if (m_fraction < 0 && m_seconds > 0) {
        // A tiny negative fraction such as -1e-17 plus 1.0 would round to exactly 1.0 and break
        // the range, so it is dropped instead.
        if (m_fraction < -DBL_EPSILON) {
            m_seconds -= 1;
            m_fraction += 1.0;
        } else {
            m_fraction = 0.0;
        }
    }
    if (m_fraction > 0 && m_seconds < 0) {
        if (m_fraction > DBL_EPSILON) {
            m_seconds += 1;
            m_fraction -= 1.0;
        } else {
            m_fraction = 0.0;
        }
    }
}

// The whole operand goes into the fraction and checkRanges() carries: 1.75 += 3.5 makes the
// fraction 4.25, hence 5 and 0.25. The result is a copy, so a chained (a += b) += c does not add c
// to a.
HighPrecisionTimeStamp HighPrecisionTimeStamp::operator+=(double seconds)
{
    m_fraction += seconds;
    checkRanges();
    return *this;
}

HighPrecisionTimeStamp HighPrecisionTimeStamp::operator-=(double seconds)
{
    m_fraction -= seconds;
    checkRanges();
    return *this;
}

HighPrecisionTimeStamp HighPrecisionTimeStamp::operator+=(const HighPrecisionTimeStamp& other)
{
    m_seconds = wrapAdd(m_seconds, other.m_seconds);
    m_fraction += other.m_fraction;
    checkRanges();
    return *this;
}

HighPrecisionTimeStamp HighPrecisionTimeStamp::operator-=(const HighPrecisionTimeStamp& other)
{
    m_seconds = wrapSub(m_seconds, other.m_seconds);
    m_fraction -= other.m_fraction;
    checkRanges();
    return *this;
}

HighPrecisionTimeStamp HighPrecisionTimeStamp::operator*=(const HighPrecisionTimeStamp& other)
{
    *this = *this * other;
    return *this;
}

// Splits the operand first, so that a large whole part joins the integer seconds and costs the
// fraction no digits.
HighPrecisionTimeStamp HighPrecisionTimeStamp::operator+(double seconds) const
{
    const double whole = std::trunc(seconds);
    const HighPrecisionTimeStamp split = normalised(truncToInt64(whole), seconds - whole);
    return *this + split;
}

HighPrecisionTimeStamp HighPrecisionTimeStamp::operator-(double seconds) const
{
    const double whole = std::trunc(seconds);
    const HighPrecisionTimeStamp split = normalised(truncToInt64(whole), seconds - whole);
    return *this - split;
}

HighPrecisionTimeStamp HighPrecisionTimeStamp::operator+(const HighPrecisionTimeStamp& other) const
{
    return normalised(wrapAdd(m_seconds, other.m_seconds), m_fraction + other.m_fraction);
}

HighPrecisionTimeStamp HighPrecisionTimeStamp::operator-(const HighPrecisionTimeStamp& other) const
{
    return normalised(wrapSub(m_seconds, other.m_seconds), m_fraction - other.m_fraction);
}

// Expands (sa + fa) * (sb + fb), keeping the product of the seconds in integers: 2.5 * 1.5 gives 2
// and 1 + 0.5 + 0.25 = 1.75, hence 3 and 0.75.
HighPrecisionTimeStamp HighPrecisionTimeStamp::operator*(const HighPrecisionTimeStamp& other) const
{
    const double sa = static_cast<double>(m_seconds);
    const double sb = static_cast<double>(other.m_seconds);
    return normalised(wrapMul(m_seconds, other.m_seconds),
                      sa * other.m_fraction + sb * m_fraction + m_fraction * other.m_fraction);
}

// Comparing seconds first is valid only because both sides are normalised.
bool HighPrecisionTimeStamp::operator<(const HighPrecisionTimeStamp& other) const
{
    if (m_seconds != other.m_seconds)
        return m_seconds < other.m_seconds;
    return m_fraction < other.m_fraction;
}

bool HighPrecisionTimeStamp::operator>(const HighPrecisionTimeStamp& other) const
{
    if (m_seconds != other.m_seconds)
        return m_seconds > other.m_seconds;
    return m_fraction > other.m_fraction;
}

// Exact comparison without tolerance: values reached by different roundings can differ, and a NaN
// fraction equals nothing.
bool HighPrecisionTimeStamp::operator==(const HighPrecisionTimeStamp& other) const
{
    return m_seconds == other.m_seconds && m_fraction == other.m_fraction;
}

HighPrecisionTimeStamp HighPrecisionTimeStamp::abs() const
{
    const int64_t seconds = m_seconds < 0 ? wrapSub(0, m_seconds) : m_seconds;
    return normalised(seconds, std::fabs(m_fraction));
}

HighPrecisionTimeStamp::operator DvTimeStamp() const
{
    // Half away from zero, so that negative stamps convert back exactly.
    const double ms = m_fraction * 1000.0;
    // The part can reach 1000, as 0.9996 s gives 999.6 + 0.5, cut to 1000; the addition then
    // carries it into the next second.
    const int64_t part = truncToInt64(ms >= 0 ? ms + 0.5 : ms - 0.5);
    return wrapAdd(wrapMul(m_seconds, 1000), part);
}

HighPrecisionTimeStamp::operator double() const
{
    // Loses precision for large values: near 1.7e9 seconds a double resolves only about a quarter
    // of a microsecond.
    return static_cast<double>(m_seconds) + m_fraction;
}

// Writes seconds and 15 decimals into a buffer that must hold 37 characters: up to 20 for the
// signed seconds, the point, 15 digits and the NUL. Returns the buffer, or null for a null buffer.
char* HighPrecisionTimeStamp::toString(char* buffer) const
{
    if (!buffer)
        return nullptr;
    int64_t seconds = m_seconds;
    const bool negative = seconds < 0 || (seconds == 0 && m_fraction < 0);
    // Negative values format 1 + |fraction|, whose digits after the point
    // are those of |fraction|; a leading digit of 2 means the rounding
    // reached a whole second. Non-negative values format the fraction, where
    // a leading 1 means the same.
    char digits[64];
    snprintf(digits, sizeof digits, "%.15lf", negative ? 1.0 - m_fraction : m_fraction);
    const char carryDigit = negative ? '2' : '1';
    // For 2 and 0.9999999999999999 the digits round to "1.000000000000000", so the seconds become
    // 3.
    if (digits[0] == carryDigit && (digits[1] < '0' || digits[1] > '9')) {
        seconds = negative ? seconds - 1 : seconds + 1;
        for (char* p = digits + 1; *p; ++p)
            if (*p >= '0' && *p <= '9')
                *p = '0';
    }
    // snprintf writes the locale's decimal point, so the search must use the same one. A NaN
    // fraction has none, and then only the seconds are written.
    const char* point = localeconv()->decimal_point;
    const char* separator = (point && *point) ? strstr(digits, point) : nullptr;
    char secondsText[32];
    // An integer zero cannot show the sign: without this, -0.25 would print as 0.25.
    if (seconds == 0 && negative)
        snprintf(secondsText, sizeof secondsText, "-0");
    else
        snprintf(secondsText, sizeof secondsText, "%lld", static_cast<long long>(seconds));
    if (separator)
        snprintf(buffer, 37, "%s%s", secondsText, separator);
    else
        snprintf(buffer, 37, "%s", secondsText);
    return buffer;
}

// Goes through the narrow form and converts it in the current locale; if that conversion fails,
// the result is an empty string.
wchar_t* HighPrecisionTimeStamp::toString(wchar_t* buffer) const
{
    if (!buffer)
        return nullptr;
    char text[64];
    toString(text);
    if (mbstowcs(buffer, text, 64) == static_cast<size_t>(-1))
        buffer[0] = L'\0';
    return buffer;
}

} // namespace davrel
