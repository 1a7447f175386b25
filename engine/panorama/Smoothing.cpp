/*
 * Forwarders that pass each smoothing request unchanged to the recursive Gaussian routines for
 * 8-bit samples, one wrapper per plane layout.
 */
#include "Smoothing.h"

#include "Gaussian.h"

void SmoothGreyPlane(std::int32_t width, std::int32_t height, std::int32_t stride, std::uint8_t* samples,
                     double sigma) {
    RecursiveGaussianBlurU8(width, height, stride, samples, sigma);
}

// Every plane shares width, height and sigma; only the strides differ, one per plane.
void SmoothGreyPlanes(std::int32_t width, std::int32_t height, int count, const std::int32_t* strides,
                      std::uint8_t* const* planes, double sigma) {
    RecursiveGaussianBlurU8Planes(width, height, count, strides, planes, sigma);
}

void SmoothColourPlane(std::int32_t width, std::int32_t height, std::int32_t stride, std::uint8_t* samples,
                       double sigma) {
    RecursiveGaussianBlurU8Ex(width, height, stride, samples, sigma);
}
