#pragma once

// The regularised least squares both tone solvers build: second-difference smoothness over runs of
// neighbouring unknowns that have data, and a solve on those unknowns alone (the rest stay 0).
// Any thread; holds no state.

#include <Eigen/Dense>

#include <vector>

namespace fit
{
struct SmoothedLeastSquares
{
    // Adds second differences over runs of three neighbours at `start` that are all active.
    static void addSmoothness (Eigen::MatrixXd& normal, int start, int count, const std::vector<bool>& active,
                               double weight);

    // Solves the system on the active unknowns; inactive ones, and any that come out non-finite, are 0.
    static Eigen::VectorXd solveActive (const Eigen::MatrixXd& normal, const Eigen::VectorXd& rhs,
                                        const std::vector<bool>& active);
};
} // namespace fit
