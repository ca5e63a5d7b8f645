// Reads a BVH file with Assimp's importer and prints, for every frame, the
// global position of every node (joints and End Sites) computed from the
// node offsets and the animation keys Assimp made of the channels:
//
//   nodes N
//   <name> <parent index>        (N lines, depth first, -1 for the root)
//   frames F
//   x y z x y z ...              (F lines, 3 N numbers each)
//
// Exits with status 1 and Assimp's message when the file does not load.

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Node {
    const aiNode* node;
    int parent;
};

void collect(const aiNode* node, int parent, std::vector<Node>& out)
{
    out.push_back(Node{node, parent});
    const int self = int(out.size()) - 1;
    for (unsigned i = 0; i < node->mNumChildren; ++i)
        collect(node->mChildren[i], self, out);
}

// Row-major 4 x 4 in double.
struct M4 {
    double m[4][4];
};

M4 fromAssimp(const aiMatrix4x4& a)
{
    const ai_real* p = &a.a1;
    M4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = double(p[4 * i + j]);
    return r;
}

M4 mul(const M4& a, const M4& b)
{
    M4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += a.m[i][k] * b.m[k][j];
            r.m[i][j] = s;
        }
    return r;
}

M4 fromKeys(const aiVector3D& t, const aiQuaternion& qf)
{
    const double w = qf.w, x = qf.x, y = qf.y, z = qf.z;
    M4 r{};
    r.m[0][0] = 1 - 2 * (y * y + z * z);
    r.m[0][1] = 2 * (x * y - w * z);
    r.m[0][2] = 2 * (x * z + w * y);
    r.m[1][0] = 2 * (x * y + w * z);
    r.m[1][1] = 1 - 2 * (x * x + z * z);
    r.m[1][2] = 2 * (y * z - w * x);
    r.m[2][0] = 2 * (x * z - w * y);
    r.m[2][1] = 2 * (y * z + w * x);
    r.m[2][2] = 1 - 2 * (x * x + y * y);
    r.m[0][3] = t.x;
    r.m[1][3] = t.y;
    r.m[2][3] = t.z;
    r.m[3][3] = 1;
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bvh_assimp_check FILE.bvh\n");
        return 2;
    }
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(argv[1], 0);
    if (!scene || !scene->mRootNode) {
        std::fprintf(stderr, "assimp: %s\n", importer.GetErrorString());
        return 1;
    }
    std::vector<Node> nodes;
    collect(scene->mRootNode, -1, nodes);
    std::printf("nodes %zu\n", nodes.size());
    for (const Node& n : nodes)
        std::printf("%s %d\n", n.node->mName.C_Str(), n.parent);

    std::map<std::string, const aiNodeAnim*> channels;
    unsigned frames = 0;
    if (scene->mNumAnimations > 0) {
        const aiAnimation* a = scene->mAnimations[0];
        for (unsigned c = 0; c < a->mNumChannels; ++c) {
            channels[a->mChannels[c]->mNodeName.C_Str()] = a->mChannels[c];
            frames = std::max(frames, a->mChannels[c]->mNumRotationKeys);
        }
    }
    std::printf("frames %u\n", frames);
    std::vector<M4> global(nodes.size());
    for (unsigned f = 0; f < frames; ++f) {
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            M4 local;
            auto it = channels.find(nodes[i].node->mName.C_Str());
            local = fromAssimp(nodes[i].node->mTransformation);
            if (it != channels.end() && f < it->second->mNumRotationKeys) {
                // Joints without position channels keep their offset.
                const aiMatrix4x4& m = nodes[i].node->mTransformation;
                aiVector3D t(m.a4, m.b4, m.c4);
                if (f < it->second->mNumPositionKeys)
                    t = it->second->mPositionKeys[f].mValue;
                local = fromKeys(t, it->second->mRotationKeys[f].mValue);
            }
            global[i] = nodes[i].parent < 0 ? local : mul(global[std::size_t(nodes[i].parent)], local);
            std::printf(i == 0 ? "%.9g %.9g %.9g" : " %.9g %.9g %.9g", global[i].m[0][3], global[i].m[1][3],
                        global[i].m[2][3]);
        }
        std::printf("\n");
    }
    return 0;
}
