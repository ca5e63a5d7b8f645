// Clock synchronisation (TimeSync) and high-precision time values.
#pragma once

#include <dvtypes.h>

#include <cstdint>
#include <cwchar>
#include <list>
#include <utility>

namespace davrel {

// The private block of a TimeSync. Its layout is shared with the host
// application, which builds TimeSync objects and hands them over.
struct TimeSyncPrivate
{
    explicit TimeSyncPrivate(int maximumSamples);

    int64_t externalBase = 0;
    int64_t localBase = 0;
    double offset = 0.0;
    double skew = 1.0;
    std::list<std::pair<double, double>> samples; // (local, external), oldest first
    uint64_t maximumSamples;
    int64_t minimumInterval = 1;
    int instanceId = 0;
    int* counterAddress = nullptr;

    // One counter per module: identities issued by different modules never
    // match because the counter addresses differ.
    static int s_tSyncInstanceId;

    void takeNewIdentity();
    void clear();
};

// Maps local time stamps onto an external clock (and back) by a straight
// line fitted over a bounded list of sample pairs.
class TimeSync
{
public:
    explicit TimeSync(int maximumSamples = 16);
    TimeSync(const TimeSync& other);
    TimeSync& operator=(const TimeSync& other);
    ~TimeSync();

    void reset();
    // Number of samples held; 0 means not initialised.
    int isInitialized() const;
    void update(const DvTimeStamp& local, const DvTimeStamp& external);
    DvTimeStamp externalTime(const DvTimeStamp& local) const;
    DvTimeStamp localTime(const DvTimeStamp& external) const;
    double skew() const;
    void setMinimumTimeInterval(int64_t milliseconds);
    bool isSameTimeSyncAs(const TimeSync& other) const;

    // Rounds half away from zero. NaN gives 0; values beyond the int64 range
    // saturate.
    static int64_t roundToInt64(double value);

private:
    TimeSyncPrivate* d;
};

// A time in seconds: whole seconds as an integer, the part below one second
// as a double, so that small steps added to a large time keep their precision.
class HighPrecisionTimeStamp
{
public:
    HighPrecisionTimeStamp();
    HighPrecisionTimeStamp(int64_t seconds, double fraction);
    explicit HighPrecisionTimeStamp(const DvTimeStamp& milliseconds);
    HighPrecisionTimeStamp(const HighPrecisionTimeStamp& other);
    HighPrecisionTimeStamp& operator=(const HighPrecisionTimeStamp& other) = default;

    void checkRanges();

    HighPrecisionTimeStamp operator+=(double seconds);
    HighPrecisionTimeStamp operator-=(double seconds);
    HighPrecisionTimeStamp operator+=(const HighPrecisionTimeStamp& other);
    HighPrecisionTimeStamp operator-=(const HighPrecisionTimeStamp& other);
    HighPrecisionTimeStamp operator*=(const HighPrecisionTimeStamp& other);
    HighPrecisionTimeStamp operator+(double seconds) const;
    HighPrecisionTimeStamp operator-(double seconds) const;
    HighPrecisionTimeStamp operator+(const HighPrecisionTimeStamp& other) const;
    HighPrecisionTimeStamp operator-(const HighPrecisionTimeStamp& other) const;
    HighPrecisionTimeStamp operator*(const HighPrecisionTimeStamp& other) const;

    bool operator<(const HighPrecisionTimeStamp& other) const;
    bool operator>(const HighPrecisionTimeStamp& other) const;
    bool operator==(const HighPrecisionTimeStamp& other) const;

    HighPrecisionTimeStamp abs() const;

    // Milliseconds, the fraction rounded half away from zero.
    explicit operator DvTimeStamp() const;
    explicit operator double() const;

    // The buffer must hold at least 37 characters; returns it (null when null).
    char* toString(char* buffer) const;
    // Writes at most 64 wide characters.
    wchar_t* toString(wchar_t* buffer) const;

    int64_t seconds() const { return m_seconds; }
    double fraction() const { return m_fraction; }

private:
    static HighPrecisionTimeStamp normalised(int64_t seconds, double fraction);

    int64_t m_seconds;
    double m_fraction;
};

} // namespace davrel
