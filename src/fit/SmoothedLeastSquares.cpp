/*
 * Adds a penalty on bends to a normal matrix and later solves that matrix, so smoothness has to go
 * in before the solve.
 */
#include "fit/SmoothedLeastSquares.h"

#include <cmath>

namespace fit
{
void SmoothedLeastSquares::addSmoothness (Eigen::MatrixXd& normal, int start, int count,
                                          const std::vector<bool>& active, double weight)
{
    for (int i = 1; i + 1 < count; ++i)
    {
        // An inactive unknown ends up 0, so a penalty reaching across it would drag its neighbours
        // toward 0.
        if (!active[(size_t) (start + i - 1)] || !active[(size_t) (start + i)] ||
            !active[(size_t) (start + i + 1)])
            continue;
        const int idx[3] = {start + i - 1, start + i, start + i + 1};
        const double coef[3] = {1.0, -2.0, 1.0};
        // Adds weight times the square of x0 - 2 x1 + x2: values 1, 2, 3 cost nothing, while 0, 3,
        // 0 cost 36 times the weight. The target is 0, so the right-hand side needs no change.
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                normal (idx[a], idx[b]) += weight * coef[a] * coef[b];
    }
}

Eigen::VectorXd SmoothedLeastSquares::solveActive (const Eigen::MatrixXd& normal, const Eigen::VectorXd& rhs,
                                                   const std::vector<bool>& active)
{
    std::vector<int> index;
    for (int i = 0; i < (int) active.size(); ++i)
        if (active[(size_t) i])
            index.push_back (i);
    Eigen::VectorXd full = Eigen::VectorXd::Zero (rhs.size());
    if (index.empty())
        return full;
    const auto n = (Eigen::Index) index.size();
    Eigen::MatrixXd reduced (n, n);
    Eigen::VectorXd reducedRhs (n);
    for (Eigen::Index a = 0; a < n; ++a)
    {
        reducedRhs (a) = rhs (index[(size_t) a]);
        for (Eigen::Index b = 0; b < n; ++b)
            reduced (a, b) = normal (index[(size_t) a], index[(size_t) b]);
    }
    // LDLT expects a symmetric matrix, which the smoothness terms preserve.
    const Eigen::VectorXd x = reduced.ldlt().solve (reducedRhs);
    // With unknowns 0 and 2 active, x(1) goes back to full(2).
    for (Eigen::Index a = 0; a < n; ++a)
        full (index[(size_t) a]) = std::isfinite (x (a)) ? x (a) : 0.0;
    return full;
}
} // namespace fit
