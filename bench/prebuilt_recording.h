// A synthetic recording whose poses are built once, before anything is
// timed, and served as copies: the benchmarks of the exporters time the
// export, not the making of the walk.
#pragma once

#include <hostrecording.h>

#include <vector>

class PrebuiltRecording : public HostRecording
{
public:
    explicit PrebuiltRecording(const SyntheticOptions& options) : m_source(options)
    {
        m_info = m_source.info();
        for (int f = 0; f < m_info.frameCount; ++f)
            m_poses.push_back(m_source.pose(f));
        m_calibration = m_source.pose(-3);
        m_tpose = m_source.pose(-2);
    }
    KorPose pose(int frame) const override
    {
        if (frame == -3)
            return m_calibration;
        if (frame == -2)
            return m_tpose;
        return frame >= 0 && frame < int(m_poses.size()) ? m_poses[std::size_t(frame)] : KorPose();
    }
    KorPointPose pointPose(const KorPose& pose) const override { return m_source.pointPose(pose); }
    QList<ExternalData> externalData(int) const override { return {}; }
    const std::vector<KorPose>& poses() const { return m_poses; }
    const KorPose& calibration() const { return m_calibration; }

private:
    SyntheticRecording m_source;
    std::vector<KorPose> m_poses;
    KorPose m_calibration;
    KorPose m_tpose;
};
