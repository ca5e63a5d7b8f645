/*
 * Interpolates a stream of rotations from a ring of four quaternions, addressed by the counter
 * modulo 4. After add or flush has advanced the counter to n, the newest sample is in slot n - 1
 * and interpolate works between slots n + 1 and n + 2. The control points alternate between two
 * slots by parity, so each update keeps the one for the segment's start.
 */
#include "davrel_squad.h"

#include <cmath>

#include "davrel_math_base.h"

namespace davrel {

static_assert(sizeof(Squad) == 200, "Squad holds a counter, four samples and two control points");

namespace {

inline double dot(const DvQuaternion& a, const DvQuaternion& b)
{
    return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
}

} // namespace

Squad::Squad() noexcept : m_counter(0) {}

DvSize Squad::size() const noexcept { return m_counter < 4 ? m_counter : 4; }

void Squad::advance() noexcept
{
    const DvSize c = m_counter + 1;
    // At c = 8 this yields 0 | 4 = 4: the slot numbers modulo 4 and 2 carry on unbroken, while the
    // start-up cases 1 and 2 never return.
    m_counter = (c & 7) | ((c >> 1) & 4);
}

void Squad::updateControlPoint(DvSize k)
{
    const DvSize n = m_counter;
    const Quaternion& c = m_q[(n + k) & 3];
    const Quaternion& next = m_q[(n + k + 1) & 3];
    const Quaternion& prev = m_q[(n + k - 1) & 3];
    Quaternion step, l1, l2;
    step.setInvQuatMulQuat(c, next);
    l1.setLn(step);
    step.setInvQuatMulQuat(c, prev);
    l2.setLn(step);
    // The control point is c * exp(-(ln(c^-1 next) + ln(c^-1 prev)) / 4); for a constant step the
    // logarithms cancel and it equals c.
    const double vx = -0.25 * (l1.x + l2.x);
    const double vy = -0.25 * (l1.y + l2.y);
    const double vz = -0.25 * (l1.z + l2.z);
    const double len = std::sqrt(vx * vx + vy * vy + vz * vz);
    const double k1 = sinc(len);
    const Quaternion e(std::cos(len), k1 * vx, k1 * vy, k1 * vz);
    m_s[(n + k) & 1].setQuatMulQuat(c, e);
}

void Squad::add(const DvQuaternion& q)
{
    const DvSize m = m_counter;
    advance();
    const DvSize n = m_counter;
    if (n == 1) {
        for (Quaternion& r : m_q)
            r = q;
        m_s[0] = q;
        m_s[1] = q;
        return;
    }
    if (n == 2) {
        m_q[1] = q;
        if (dot(m_q[0], m_q[1]) < 0)
            m_q[1].setDirect(-q.w, -q.x, -q.y, -q.z);
        // Two samples fix one step d, so two earlier samples are made up by stepping back from the
        // first.
        Quaternion d;
        d.setInvQuatMulQuat(m_q[0], m_q[1]);
        m_q[3].setQuatMulInvQuat(m_q[0], d);
        m_q[2].setQuatMulInvQuat(m_q[3], d);
        m_s[n & 1] = m_q[(n + 2) & 3];
        m_s[(n + 1) & 1] = m_q[(n + 1) & 3];
        return;
    }
    Quaternion& slot = m_q[m & 3];
    slot = q;
    if (dot(slot, m_q[(m - 1) & 3]) < 0)
        slot.setDirect(-q.w, -q.x, -q.y, -q.z);
    updateControlPoint(2);
}

void Squad::flush()
{
    const DvSize m = m_counter;
    advance();
    const DvSize n = m_counter;
    const Quaternion d = m_q[(m - 1) & 3];
    const Quaternion f = m_q[(n + 1) & 3];
    Quaternion step;
    step.setInvQuatMulQuat(f, d);
    m_q[m & 3].setQuatMulQuat(d, step);
    updateControlPoint(2);
}

void Squad::interpolate(DvQuaternion& out, double t, bool positive) const
{
    const DvSize n = m_counter;
    Quaternion p, s, r;
    p.setSlerp(m_q[(n + 1) & 3], m_q[(n + 2) & 3], t, false);
    s.setSlerp(m_s[(n + 1) & 1], m_s[n & 1], t, false);
    // The weight 2t(1 - t) is 0 at both ends, so the curve meets the samples, and peaks at 0.5.
    r.setSlerp(p, s, 2 * t * (1 - t), false);
    if (positive && r.w < 0)
        r.setDirect(-r.w, -r.x, -r.y, -r.z);
    out = r;
}

} // namespace davrel
