/*
 * Measures motion from tracked features and from a gyro log, and compares the two. TrackFeatures
 * yields the pairs that ResidualShake, MeasureWobble and RotationBetween take. GyroIntegral stores
 * a running integral of the body rate once, so the cost functions can try many clock offsets with
 * two lookups per interval. The offset searches scan a grid of such costs and then place the
 * minimum between grid points. PixelsOutside stands apart and works on a mesh alone.
 */
#include "tools/motion_measure.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

namespace tool {

namespace {
// Repeating patterns (grid lines, bars) can be tracked a whole period off, forwards and back
// alike. The displacement over a frame is smooth (rotation, rolling shutter, lens), so a quadratic
// field in x and y fitted to the tracks, refitted without the tracks far from it, tells the
// mistracks apart.
TrackPair DropMistracks(const TrackPair& in, int width, int height) {
    TrackPair cur = in;
    // Each axis has six coefficients; with fewer than 12 tracks the fit would bend towards the
    // mistracks, so such a set is returned as it stands.
    for (int pass = 0; pass < 3 && cur.a.size() >= 12; ++pass) {
        const int n = int(cur.a.size());
        cv::Mat A(n, 6, CV_64F), dx(n, 1, CV_64F), dy(n, 1, CV_64F);
        for (int i = 0; i < n; ++i) {
            // Centred fractions of the frame keep the columns of A on similar scales; raw pixels
            // would put x * x in the millions beside a constant 1.
            const double x = double(cur.a[size_t(i)].x) / width - 0.5;
            const double y = double(cur.a[size_t(i)].y) / height - 0.5;
            const double row[6] = {1, x, y, x * x, x * y, y * y};
            for (int c = 0; c < 6; ++c) A.at<double>(i, c) = row[c];
            dx.at<double>(i) = cur.b[size_t(i)].x - cur.a[size_t(i)].x;
            dy.at<double>(i) = cur.b[size_t(i)].y - cur.a[size_t(i)].y;
        }
        cv::Mat cx, cy;
        cv::solve(A, dx, cx, cv::DECOMP_SVD);
        cv::solve(A, dy, cy, cv::DECOMP_SVD);
        const cv::Mat rx = A * cx - dx, ry = A * cy - dy;
        std::vector<double> res(static_cast<size_t>(n), 0.0);
        for (int i = 0; i < n; ++i) res[size_t(i)] = std::hypot(rx.at<double>(i), ry.at<double>(i));
        std::vector<double> sorted = res;
        std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.end());
        // Five times the median residual, but at least 1 px: a median of 0.1 px gives 1 px, 0.4 px
        // gives 2 px. The floor keeps good tracks when the fit is nearly exact.
        const double limit = std::max(1.0, 5 * sorted[size_t(n / 2)]);
        TrackPair kept;
        for (int i = 0; i < n; ++i)
            if (res[size_t(i)] <= limit) {
                kept.a.push_back(cur.a[size_t(i)]);
                kept.b.push_back(cur.b[size_t(i)]);
            }
        if (kept.a.size() == cur.a.size()) break;
        cur = kept;
    }
    return cur;
}
}  // namespace

// out.a and out.b grow together, so one index names the same feature in both, which the measures
// below rely on. An empty pair is a valid result that they skip or refuse.
TrackPair TrackFeatures(const cv::Mat& greyA, const cv::Mat& greyB, int maxCorners) {
    TrackPair out;
    const cv::Mat& a = greyA;
    const cv::Mat& b = greyB;
    std::vector<cv::Point2f> pa, pb, back;
    cv::goodFeaturesToTrack(a, pa, maxCorners, 0.01, 8);
    if (pa.empty()) return out;
    cv::cornerSubPix(a, pa, cv::Size(5, 5), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, 0.01));
    std::vector<uchar> st, stBack;
    std::vector<float> err;
    const cv::TermCriteria crit(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 50, 0.001);
    cv::calcOpticalFlowPyrLK(a, b, pa, pb, st, err, cv::Size(21, 21), 3, crit);
    cv::calcOpticalFlowPyrLK(b, a, pb, back, stBack, err, cv::Size(21, 21), 3, crit);
    for (size_t k = 0; k < pa.size(); ++k) {
        // A feature lost on the way forward still gets a backward track from whatever pb holds, so
        // both flags must be set.
        if (!st[k] || !stBack[k]) continue;
        if (cv::norm(back[k] - pa[k]) > 0.5) continue;
        // Features near the border may be half outside in one of the frames.
        if (pb[k].x < 4 || pb[k].y < 4 || pb[k].x > float(b.cols - 5) ||
            pb[k].y > float(b.rows - 5))
            continue;
        out.a.push_back(pa[k]);
        out.b.push_back(pb[k]);
    }
    return DropMistracks(out, a.cols, a.rows);
}

// Takes each pair's mean displacement first, then every feature's deviation from the smoothed
// mean. Deviations are pooled per feature, so a pair with more tracks weighs more, and spread
// inside a pair counts too.
double ResidualShake(const std::vector<TrackPair>& pairs, int window) {
    std::vector<cv::Point2d> mean(pairs.size());
    for (size_t k = 0; k < pairs.size(); ++k) {
        cv::Point2d m(0, 0);
        for (size_t i = 0; i < pairs[k].a.size(); ++i)
            m += cv::Point2d(pairs[k].b[i] - pairs[k].a[i]);
        if (!pairs[k].a.empty()) m /= double(pairs[k].a.size());
        mean[k] = m;
    }
    double sum = 0;
    int64_t n = 0;
    // The window is symmetric, so 4 and 5 both reach two pairs each way; with 0 or 1 each pair is
    // its own intended path.
    const int half = std::max(0, window / 2);
    for (size_t k = 0; k < pairs.size(); ++k) {
        cv::Point2d intended(0, 0);
        int count = 0;
        // The window shrinks at the ends and skips pairs without tracks. For mean x displacements
        // 1, 5, 3 and window 3, the middle intended motion is 3, so a feature that moved 5 leaves
        // 2.
        for (int j = int(k) - half; j <= int(k) + half; ++j)
            if (j >= 0 && j < int(pairs.size()) && !pairs[size_t(j)].a.empty()) {
                intended += mean[size_t(j)];
                ++count;
            }
        if (count) intended /= count;
        for (size_t i = 0; i < pairs[k].a.size(); ++i) {
            const cv::Point2d d = cv::Point2d(pairs[k].b[i] - pairs[k].a[i]) - intended;
            sum += d.dot(d);
            ++n;
        }
    }
    return n ? std::sqrt(sum / double(n)) : 0;
}

double MeasureWobble(const std::vector<TrackPair>& pairs, int height) {
    double sum = 0;
    int n = 0;
    for (const TrackPair& p : pairs) {
        if (p.a.size() < 8) continue;
        // dx = a0 + c x + b y, dy = d0 + f x + e y, least squares.
        cv::Mat A(int(p.a.size()), 3, CV_64F), dx(int(p.a.size()), 1, CV_64F),
            dy(int(p.a.size()), 1, CV_64F);
        for (int i = 0; i < A.rows; ++i) {
            A.at<double>(i, 0) = 1;
            A.at<double>(i, 1) = p.a[size_t(i)].x;
            A.at<double>(i, 2) = p.a[size_t(i)].y;
            dx.at<double>(i) = p.b[size_t(i)].x - p.a[size_t(i)].x;
            dy.at<double>(i) = p.b[size_t(i)].y - p.a[size_t(i)].y;
        }
        cv::Mat gx, gy;
        cv::solve(A, dx, gx, cv::DECOMP_SVD);
        cv::solve(A, dy, gy, cv::DECOMP_SVD);
        const double c = gx.at<double>(1), b = gx.at<double>(2);
        const double f = gy.at<double>(1), e = gy.at<double>(2);
        // The symmetric, trace-free part of the displacement gradient.
        const double s1 = (c - e) / 2, s2 = (b + f) / 2;
        // A small turn has b = -f and c = e, so both terms vanish. A skew of b = 0.01 alone gives
        // s2 = 0.005, or 5 px over 1000 rows.
        sum += (s1 * s1 + s2 * s2) * height * height;
        ++n;
    }
    return n ? std::sqrt(sum / n) : 0;
}

namespace {
// M with M a ~ b for unit rays (Kabsch), over the rays flagged in `use`.
cv::Matx33d Procrustes(const std::vector<cv::Vec3d>& a, const std::vector<cv::Vec3d>& b,
                       const std::vector<bool>& use) {
    // With h = U W V^T, the matrix V U^T makes the sum of b . (M a) largest, which for unit rays
    // is the least squared distance.
    cv::Matx33d h = cv::Matx33d::zeros();
    for (size_t i = 0; i < a.size(); ++i)
        if (use[i]) h += a[i] * b[i].t();
    cv::Mat w, u, vt;
    cv::SVD::compute(cv::Mat(h), w, u, vt);
    const cv::Matx33d U(u), vTransposed(vt);
    // A determinant of -1 would mean a reflection; flipping the axis of the smallest singular
    // value gives the best proper rotation instead.
    const double d = cv::determinant(vTransposed.t() * U.t()) < 0 ? -1 : 1;
    return vTransposed.t() * cv::Matx33d(1, 0, 0, 0, 1, 0, 0, 0, d) * U.t();
}

void MatrixRotvec(const cv::Matx33d& m, double v[3]) {
    cv::Vec3d r;
    cv::Rodrigues(cv::Mat(m), r);
    for (int k = 0; k < 3; ++k) v[k] = r[k];
}
}  // namespace

// Fits all rays, then twice rejects those far from the fit and solves again. Residuals cover every
// ray each time, so one rejected in the first pass can return in the second. rotvec is left
// untouched on failure.
bool RotationBetween(const TrackPair& pair, const RayFunction& ray, double rotvec[3]) {
    if (pair.a.size() < 8) return false;
    std::vector<cv::Vec3d> a, b;
    for (size_t i = 0; i < pair.a.size(); ++i) {
        a.push_back(ray(pair.a[i]));
        b.push_back(ray(pair.b[i]));
    }
    std::vector<bool> use(a.size(), true);
    cv::Matx33d m = Procrustes(a, b, use);
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<double> res;
        for (size_t i = 0; i < a.size(); ++i) res.push_back(cv::norm(m * a[i] - b[i]));
        std::vector<double> sorted = res;
        std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2),
                         sorted.end());
        // The 1e-9 keeps rays that are off by mere rounding when the median is 0.
        const double limit = 3 * sorted[sorted.size() / 2] + 1e-9;
        int kept = 0;
        for (size_t i = 0; i < a.size(); ++i) kept += (use[i] = res[i] <= limit) ? 1 : 0;
        // With exactly 8 tracks, a single rejected ray already fails the pair.
        if (kept < 8) return false;
        m = Procrustes(a, b, use);
    }
    // b = R_b^T R_a a, so the body turned by the inverse of m.
    MatrixRotvec(m.t(), rotvec);
    return true;
}

GyroIntegral::GyroIntegral(const GyroLog& log) {
    const double* R = log.toCamera;
    std::array<double, 3> s = {0, 0, 0};
    std::array<double, 3> prev = {0, 0, 0};
    for (size_t i = 0; i < log.rows.size(); ++i) {
        const double* w = log.rows[i].w;
        const std::array<double, 3> c = {R[0] * w[0] + R[1] * w[1] + R[2] * w[2],
                                         R[3] * w[0] + R[4] * w[1] + R[5] * w[2],
                                         R[6] * w[0] + R[7] * w[1] + R[8] * w[2]};
        if (i > 0) {
            const double dt = log.rows[i].t - log.rows[i - 1].t;
            for (int k = 0; k < 3; ++k) s[size_t(k)] += (c[size_t(k)] + prev[size_t(k)]) / 2 * dt;
        }
        prev = c;
        t_.push_back(log.rows[i].t);
        sum_.push_back(s);
    }
}

void GyroIntegral::At(double t, double out[3]) const {
    size_t i = size_t(std::upper_bound(t_.begin(), t_.end(), t) - t_.begin());
    if (i == 0) i = 1;
    if (i >= t_.size()) i = t_.size() - 1;
    const double s = (t - t_[i - 1]) / (t_[i] - t_[i - 1]);
    for (int k = 0; k < 3; ++k)
        out[k] = sum_[i - 1][size_t(k)] + s * (sum_[i][size_t(k)] - sum_[i - 1][size_t(k)]);
}

// The offset is subtracted to go from frame time to gyro time: with 0.005, the interval 1.000 to
// 1.033 reads the log from 0.995 to 1.028.
void GyroIntegral::Rotation(double t0, double t1, double offset, double v[3]) const {
    double a[3], b[3];
    At(t0 - offset, a);
    At(t1 - offset, b);
    for (int k = 0; k < 3; ++k) v[k] = b[k] - a[k];
}

namespace {
// Sums the squared spread of the seen-minus-gyro differences about their mean. A constant gyro
// bias adds the same vector to intervals of equal length, so removing the mean cancels it.
double MatchCost(const std::vector<SeenRotation>& seen, const GyroIntegral& gyro, double off) {
    std::vector<std::array<double, 3>> d;
    double mean[3] = {0, 0, 0};
    for (const SeenRotation& s : seen) {
        double g[3];
        gyro.Rotation(s.t0, s.t1, off, g);
        std::array<double, 3> e = {s.v[0] - g[0], s.v[1] - g[1], s.v[2] - g[2]};
        for (int k = 0; k < 3; ++k) mean[k] += e[size_t(k)] / double(seen.size());
        d.push_back(e);
    }
    double cost = 0;
    for (const auto& e : d)
        for (int k = 0; k < 3; ++k) cost += (e[size_t(k)] - mean[k]) * (e[size_t(k)] - mean[k]);
    return cost;
}
}  // namespace

double EstimateTimeOffset(const std::vector<SeenRotation>& seen, const GyroIntegral& gyro,
                          double range) {
    // With nothing seen every offset would cost 0 and the scan would settle on its first, most
    // negative one.
    if (seen.empty()) return 0;
    const double step = 0.25e-3;
    const int n = int(std::ceil(range / step));
    int best = -n;
    double bestCost = INFINITY;
    std::vector<double> cost(size_t(2 * n + 1));
    for (int i = -n; i <= n; ++i) {
        cost[size_t(i + n)] = MatchCost(seen, gyro, i * step);
        if (cost[size_t(i + n)] < bestCost) {
            bestCost = cost[size_t(i + n)];
            best = i;
        }
    }
    double off = best * step;
    // Moves to the lowest point of the parabola through the best cost and its neighbours: costs 4,
    // 1, 2 give den = 4 and a shift of 2 / 8 of a step. At the edge of the grid one neighbour is
    // missing, so the grid value stands.
    if (best > -n && best < n) {
        const double c0 = cost[size_t(best + n - 1)], c1 = cost[size_t(best + n)],
                     c2 = cost[size_t(best + n + 1)];
        const double den = c0 - 2 * c1 + c2;
        if (den > 0) off += step * (c0 - c2) / (2 * den);
    }
    return off;
}

namespace {
// Each feature is turned over its own interval. Unlike in MatchCost no mean is removed, so a gyro
// bias does enter this cost.
double FeatureCost(const std::vector<SeenFeatures>& seen, const GyroIntegral& gyro, double off) {
    double cost = 0;
    for (const SeenFeatures& s : seen)
        for (size_t i = 0; i < s.a.size(); ++i) {
            double g[3];
            gyro.Rotation(s.ta[i], s.tb[i], off, g);
            cv::Matx33d r;
            cv::Rodrigues(cv::Vec3d(g[0], g[1], g[2]), r);
            // b = R_b^T R_a a with R_b = R_a exp(g).
            const cv::Vec3d d = r.t() * s.a[i] - s.b[i];
            cost += d.dot(d);
        }
    return cost;
}
}  // namespace

double RefineTimeOffset(const std::vector<SeenFeatures>& seen, const GyroIntegral& gyro,
                        double start, double halfRange) {
    const double step = 0.05e-3;
    const int n = int(std::ceil(halfRange / step));
    std::vector<double> cost(size_t(2 * n + 1));
    int best = 0;
    for (int i = -n; i <= n; ++i) {
        cost[size_t(i + n)] = FeatureCost(seen, gyro, start + i * step);
        if (cost[size_t(i + n)] < cost[size_t(best + n)]) best = i;
    }
    double off = start + best * step;
    if (best > -n && best < n) {
        const double c0 = cost[size_t(best + n - 1)], c1 = cost[size_t(best + n)],
                     c2 = cost[size_t(best + n + 1)];
        const double den = c0 - 2 * c1 + c2;
        if (den > 0) off += step * (c0 - c2) / (2 * den);
    }
    return off;
}

// Spans are taken on running sums and include the zero start: turns of 1, 1 and -3 pass through 1,
// 2, -1 and span 3. Camera and gyro each pick their widest axis separately. A gyro span of 0
// returns 0.
double AngleRatio(const std::vector<SeenRotation>& seen, const GyroIntegral& gyro, double offset) {
    double cam[3] = {0, 0, 0}, gyr[3] = {0, 0, 0};
    double cmin[3] = {0, 0, 0}, cmax[3] = {0, 0, 0}, gmin[3] = {0, 0, 0}, gmax[3] = {0, 0, 0};
    for (const SeenRotation& s : seen) {
        double g[3];
        gyro.Rotation(s.t0, s.t1, offset, g);
        for (int k = 0; k < 3; ++k) {
            cam[k] += s.v[k];
            gyr[k] += g[k];
            cmin[k] = std::min(cmin[k], cam[k]);
            cmax[k] = std::max(cmax[k], cam[k]);
            gmin[k] = std::min(gmin[k], gyr[k]);
            gmax[k] = std::max(gmax[k], gyr[k]);
        }
    }
    double c = 0, g = 0;
    for (int k = 0; k < 3; ++k) {
        c = std::max(c, cmax[k] - cmin[k]);
        g = std::max(g, gmax[k] - gmin[k]);
    }
    return g > 0 ? c / g : 0;
}

int64_t PixelsOutside(const Mesh& mesh, int W, int H, int w, int h) {
    const int ox = (W - w) / 2, oy = (H - h) / 2;
    const double sx = double(W) / (mesh.size.nodesX - 1), sy = double(H) / (mesh.size.nodesY - 1);
    int64_t outside = 0;
    for (int y = 0; y < h; ++y) {
        const double gy = y + oy;
        const int j = std::min(mesh.size.nodesY - 2, int(gy / sy));
        const double fy = gy / sy - j;
        for (int x = 0; x < w; ++x) {
            const double gx = x + ox;
            // For W = 640 and 41 node columns sx is 16, so gx = 100 lies in cell 6 with fx = 0.25.
            // The min keeps node i + 1 inside the mesh.
            const int i = std::min(mesh.size.nodesX - 2, int(gx / sx));
            const double fx = gx / sx - i;
            auto node = [&](const std::vector<float>& p, int a, int b) {
                return double(p[size_t(b) * size_t(mesh.size.nodesX) + size_t(a)]);
            };
            auto lerp = [&](const std::vector<float>& p) {
                return (1 - fy) * ((1 - fx) * node(p, i, j) + fx * node(p, i + 1, j)) +
                       fy * ((1 - fx) * node(p, i, j + 1) + fx * node(p, i + 1, j + 1));
            };
            const double u = gx - lerp(mesh.x), v = gy - lerp(mesh.y);
            // Offsets are subtracted, so an X offset of 3 at gx = 2 samples u = -1 and counts. The
            // negated test also counts NaN.
            if (!(u >= 0 && u <= W - 1 && v >= 0 && v <= H - 1)) ++outside;
        }
    }
    return outside;
}

}  // namespace tool
