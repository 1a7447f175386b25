#pragma once
// Compares where two builds of one set of photos placed them (stitch_bench
// --placements: each photo's centre relative to the reference photo's and
// its drawn width, in widths of the reference), as builds of copies of the
// set at different sizes must agree: the same arrangement drawn larger.
//
// The second build's placements are fitted to the first's by one scale and
// one shift (the reference may differ, and a longer chain of pairs drawn a
// little larger is no fault). A photo then counts as moved when its drawn
// width differs from the first build's by more than kScaleOff (in either
// direction), or when it lies off from where its neighbours' shift puts it
// by more than kShiftOff of its own width: a photo placed on another scene
// than its neighbours' (a near tree seen from another spot) is drawn beside
// itself, while the chain's slow drift moves neighbours together.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace PlacementCompare {

// The neighbours of a photo: the photos nearest it in the first build, so
// many that one moved photo among them does not move their median shift.
constexpr std::size_t kNeighbours = 4;
// How far off its neighbours' shift a photo may lie, as a share of its width.
constexpr double kShiftOff = 0.1;
// How many times wider or narrower than before a photo may be drawn.
constexpr double kScaleOff = 1.12;

struct Placed {
    int photo = -1;
    double x = 0, y = 0, width = 0;
};

// The "placement <i>: x y width" lines of stitch_bench's output.
inline std::vector<Placed> Parse(std::FILE* in) {
    std::vector<Placed> out;
    char line[512];
    while (std::fgets(line, sizeof line, in)) {
        Placed p;
        if (std::sscanf(line, "placement %d: %lf %lf %lf", &p.photo, &p.x, &p.y, &p.width) == 4 &&
            std::isfinite(p.x) && std::isfinite(p.y) && p.width > 0)
            out.push_back(p);
    }
    return out;
}

struct Moved {
    int photo = -1;
    double shift = 0;  // off its neighbours' shift, share of its width
    double scale = 1;  // its drawn width over the first build's, the fit's scale taken out
};

struct Result {
    std::size_t compared = 0;    // photos placed by both builds
    std::vector<int> onlyFirst;  // placed by the first build only
    std::vector<int> onlySecond;
    double fitScale = 1;
    Moved worstShift, worstScale;
    std::vector<Moved> moved;  // in photo order
};

namespace detail {
inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}
inline const Placed* Find(const std::vector<Placed>& list, int photo) {
    for (const Placed& p : list)
        if (p.photo == photo)
            return &p;
    return nullptr;
}
}  // namespace detail

inline Result Compare(const std::vector<Placed>& first, const std::vector<Placed>& second) {
    Result r;
    std::vector<const Placed*> a, b;
    for (const Placed& p : first) {
        if (const Placed* q = detail::Find(second, p.photo)) {
            a.push_back(&p);
            b.push_back(q);
        } else {
            r.onlyFirst.push_back(p.photo);
        }
    }
    for (const Placed& q : second)
        if (!detail::Find(first, q.photo))
            r.onlySecond.push_back(q.photo);
    std::sort(r.onlyFirst.begin(), r.onlyFirst.end());
    std::sort(r.onlySecond.begin(), r.onlySecond.end());
    const std::size_t n = a.size();
    r.compared = n;
    if (n < 2)
        return r;
    // second ~ k first + t, least squares.
    double ax = 0, ay = 0, bx = 0, by = 0;
    for (std::size_t i = 0; i < n; ++i)
        ax += a[i]->x, ay += a[i]->y, bx += b[i]->x, by += b[i]->y;
    ax /= double(n), ay /= double(n), bx /= double(n), by /= double(n);
    double num = 0, den = 0;
    for (std::size_t i = 0; i < n; ++i) {
        num += (a[i]->x - ax) * (b[i]->x - bx) + (a[i]->y - ay) * (b[i]->y - by);
        den += (a[i]->x - ax) * (a[i]->x - ax) + (a[i]->y - ay) * (a[i]->y - ay);
    }
    const double k = den > 0 ? num / den : 1.0;
    r.fitScale = k;
    std::vector<double> dx(n), dy(n);
    for (std::size_t i = 0; i < n; ++i) {
        dx[i] = b[i]->x - (k * (a[i]->x - ax) + bx);
        dy[i] = b[i]->y - (k * (a[i]->y - ay) + by);
    }
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<std::pair<double, std::size_t>> near;
        for (std::size_t j = 0; j < n; ++j)
            if (j != i)
                near.push_back({std::hypot(a[j]->x - a[i]->x, a[j]->y - a[i]->y), j});
        std::sort(near.begin(), near.end());
        near.resize(std::min(near.size(), kNeighbours));
        std::vector<double> nx, ny;
        for (const auto& [distance, j] : near)
            nx.push_back(dx[j]), ny.push_back(dy[j]);
        Moved m;
        m.photo = a[i]->photo;
        m.scale = b[i]->width / (k * a[i]->width);
        if (!nx.empty())
            m.shift = std::hypot(dx[i] - detail::Median(nx), dy[i] - detail::Median(ny)) / (k * a[i]->width);
        if (m.shift > r.worstShift.shift)
            r.worstShift = m;
        if (std::abs(std::log(m.scale)) > std::abs(std::log(r.worstScale.scale)))
            r.worstScale = m;
        if (m.shift > kShiftOff || std::abs(std::log(m.scale)) > std::log(kScaleOff))
            r.moved.push_back(m);
    }
    std::sort(r.moved.begin(), r.moved.end(),
              [](const Moved& u, const Moved& v) { return u.photo < v.photo; });
    return r;
}

}  // namespace PlacementCompare
