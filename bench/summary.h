/*
 * Reduces samples to three order statistics, each an actual sample, never an interpolation.
 */
#ifndef SUMMARY_H
#define SUMMARY_H

#include <algorithm>
#include <cmath>
#include <vector>

// Median, 99th percentile (nearest rank) and maximum of some samples.
struct Summary
{
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

inline Summary summarize(std::vector<double> samples)
{
    if (samples.empty())
        return {};
    std::sort(samples.begin(), samples.end());
    const auto rank = [&](double share) {
        // Ranks count from 1: of 10 samples, 0.5 picks the 5th smallest, and 0.99 rounds 9.9 up to
        // the 10th, the maximum.
        const size_t index = size_t(std::ceil(share * double(samples.size())));
        return samples[std::clamp<size_t>(index, 1, samples.size()) - 1];
    };
    return {rank(0.5), rank(0.99), samples.back()};
}

#endif // SUMMARY_H
