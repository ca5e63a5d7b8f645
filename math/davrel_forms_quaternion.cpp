// The binary, text, display, stream and MAT-file forms of Quaternion.

#include "davrel_quaternion.h"

#include "davrel_matfile.h"
#include "davrel_vector.h"

#include <cmath>
#include <limits>
#include <ostream>

namespace davrel {

using namespace forms;

namespace {

// The components read, scaled to unit length (setNormalizeQuat, which also
// brings components near the limits of the double range into range). A value
// already of unit length within rounding is kept as it is, so that writing
// and reading it again changes nothing; a value holding a component that is
// not finite is kept as written, and four zeros stay zero.
void normalizeRead(double (&q)[4])
{
    for (double c : q)
        if (!std::isfinite(c))
            return;
    if (q[0] == 0 && q[1] == 0 && q[2] == 0 && q[3] == 0)
        return;
    const double sum = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    if (std::fabs(sum - 1) <= 4 * std::numeric_limits<double>::epsilon())
        return;
    Quaternion unit;
    unit.setNormalizeQuat(DvQuaternion{q[0], q[1], q[2], q[3]});
    q[0] = unit.w;
    q[1] = unit.x;
    q[2] = unit.y;
    q[3] = unit.z;
}

} // namespace

// --- Binary form ----------------------------------------------------------------

int Quaternion::serialize(char* out) const
{
    if (out) {
        const double v[4] = {w, x, y, z};
        std::memcpy(out, v, sizeof v);
    }
    return 32;
}

int Quaternion::deserialize(const char* in, DvSize available)
{
    if (!in || available < 32)
        return 0;
    double v[4];
    std::memcpy(v, in, sizeof v);
    setDirect(v[0], v[1], v[2], v[3]);
    return 32;
}

int Quaternion::deserialize(const char* in)
{
    return deserialize(in, kUnbounded);
}

// --- Text form --------------------------------------------------------------------

int Quaternion::writeToString(char* buffer) const
{
    std::string text;
    writeToString(text);
    return copyTextForm(text, buffer);
}

int Quaternion::writeToString(std::string& s) const
{
    const std::size_t before = s.size();
    for (double c : {w, x, y, z}) {
        appendNumber(s, c);
        s += ' ';
    }
    return static_cast<int>(s.size() - before);
}

int Quaternion::readFromString(const char* text, DvSize available)
{
    TextScanner in(text, available);
    double q[4];
    for (double& c : q)
        if (!in.scanDouble(c))
            return 0;
    normalizeRead(q);
    setDirect(q[0], q[1], q[2], q[3]);
    return consumedCount(in.consumed());
}

int Quaternion::readFromString(const char* text)
{
    return readFromString(text, textLength(text));
}

int Quaternion::readFromString(const std::string& s)
{
    return readFromString(s.data(), s.size());
}

// --- Display, stream and MAT-file forms ---------------------------------------------

int Quaternion::display(char* buffer) const
{
    std::string s = "Quat: [ ";
    for (double c : {w, x, y, z}) {
        appendNumberG(s, c, 7, 0);
        s += ' ';
    }
    s += "]\n";
    std::memcpy(buffer, s.c_str(), s.size() + 1);
    return static_cast<int>(s.size());
}

bool Quaternion::saveAsMatlab(const char* path, const char* name) const
{
    const Vector v(*this);
    return v.saveAsMatlab(path, name);
}

std::ostream& operator<<(std::ostream& os, const DvQuaternion& q)
{
    os << "[Q](";
    for (double c : {q.w, q.x, q.y, q.z})
        os << " " << c;
    os << " )";
    return os;
}

} // namespace davrel
