// The binary, text, display, stream and MAT-file forms of Quaternion.

#include "davrel_quaternion.h"

#include "davrel_matfile.h"
#include "davrel_vector.h"

#include <cmath>
#include <ostream>

namespace davrel {

using namespace forms;

namespace {

// Components scaled to unit length. The plain formula, each component times
// 1 / sqrt(w^2 + x^2 + y^2 + z^2), is used whenever its sum of squares is a
// normal finite number. Finite components whose squares underflow or
// overflow are first scaled by a power of two near the largest magnitude, so
// that finite input never gives NaN or infinity; four zeros stay zero.
void normalizeRead(double (&q)[4])
{
    const double sum = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    const bool finite = std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]) && std::isfinite(q[3]);
    if (!finite || std::isnormal(sum)) {
        const double s = 1.0 / std::sqrt(sum);
        for (double& c : q)
            c = c * s;
        return;
    }
    double largest = 0.0;
    for (double c : q)
        largest = std::fmax(largest, std::fabs(c));
    if (largest == 0.0)
        return;
    const int e = std::ilogb(largest);
    for (double& c : q)
        c = std::scalbn(c, -e);
    const double scaled = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    const double s = 1.0 / std::sqrt(scaled);
    for (double& c : q)
        c = c * s;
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
