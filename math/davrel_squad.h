#ifndef DAVREL_SQUAD_H
#define DAVREL_SQUAD_H

// davrel::Squad: smooth interpolation of a stream of orientation samples by
// spherical quadrangle interpolation. Samples are pushed one at a time; the
// object interpolates between the third-newest and the second-newest sample
// (one sample behind the input, since a sample's control quaternion needs
// its successor). It keeps a ring of the last four samples and the two
// control quaternions in use: 200 bytes, no owned resources.

#include <dvtypes.h>

#include "davrel_quaternion.h"

namespace davrel {

class Squad
{
public:
    // Empty: counter 0, every quaternion the identity.
    Squad() noexcept;

    // Adds a sample; consecutive samples are kept in one hemisphere (a
    // sample whose dot product with the previous one is negative is stored
    // negated).
    void add(const DvQuaternion& q);
    // Adds an extrapolated sample (the last step repeated), so that the last
    // real sample becomes the second newest; may be called repeatedly.
    void flush();
    // The interpolation at t in [0, 1] from the third newest (t = 0) to the
    // second newest sample (t = 1); positive makes w >= 0.
    void interpolate(DvQuaternion& out, double t, bool positive) const;
    // min(counter, 4).
    DvSize size() const noexcept;
    // counter: 0, 1, ..., 7, then 4, 5, 6, 7, 4, ...
    void advance() noexcept;
    // Recomputes the control point of sample Q[(n + k) mod 4] from its two
    // neighbours into S[(n + k) mod 2] (n = counter).
    void updateControlPoint(DvSize k);

    DvSize counter() const noexcept { return m_counter; }

private:
    DvSize m_counter;
    Quaternion m_q[4];
    Quaternion m_s[2];
};

} // namespace davrel

#endif // DAVREL_SQUAD_H
