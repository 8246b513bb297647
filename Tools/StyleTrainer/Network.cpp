/*
 * Evaluates, differentiates and fits a small fully connected network with plain loops. Entries 2,
 * 4 and 6 of the weights hold the matrices, one row per receiving unit, and entries 3, 5 and 7 the
 * matching biases; entries 0 and 1 are left alone. The forward pass leaves its intermediate values
 * in a scratch record which the backward pass reads, so both must see the same example and
 * weights, in that order. Training gathers gradients on the pool in separate buffers, then makes
 * one Adam update on the calling thread.
 */
#include "Network.hpp"

#include "Platform/ThreadPool.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <random>

namespace styletrainer {

namespace {

// Callers must size the weight vectors beforehand: 174 · 80 = 13920 floats in w[2], 80 · 48 = 3840
// in w[4] and 48 · 16 = 768 in w[6].
constexpr int inputs = 174, hidden1 = 80, hidden2 = 48, outputs = 16;

float leaky(float o) { return o > 0 ? o : 0.1f * o; }
float leakySlope(float o) { return o > 0 ? 1.0f : 0.1f; }

// The values before the rectifier are kept because the backward pass takes its slope from them.
struct Activations {
    std::array<float, hidden1> pre1, h1;
    std::array<float, hidden2> pre2, h2;
    std::array<float, outputs> out;
};

void run(const Weights& w, const std::array<float, inputs>& x, Activations& a)
{
    for (int j = 0; j < hidden1; ++j) {
        float sum = 0;
        const float* row = w[2].data() + j * inputs;
        for (int i = 0; i < inputs; ++i)
            sum += x[i] * row[i];
        a.pre1[j] = w[3][j] + sum;
        a.h1[j] = leaky(a.pre1[j]);
    }
    for (int j = 0; j < hidden2; ++j) {
        float sum = 0;
        const float* row = w[4].data() + j * hidden1;
        for (int i = 0; i < hidden1; ++i)
            sum += a.h1[i] * row[i];
        a.pre2[j] = w[5][j] + sum;
        a.h2[j] = leaky(a.pre2[j]);
    }
    for (int j = 0; j < outputs; ++j) {
        float sum = 0;
        const float* row = w[6].data() + j * hidden2;
        for (int i = 0; i < hidden2; ++i)
            sum += a.h2[i] * row[i];
        a.out[j] = w[7][j] + sum;
    }
}

// Adds the gradient of one example's loss to `g` (layers 1 to 3 only).
void backward(const Weights& w, const Example& e, const Activations& a, const std::array<float, 16>& lw, Weights& g)
{
    // Derivative of lw · (out − target)²: an output of 0.7 against a target of 0.5 with weight 1
    // gives 0.4. The output layer is linear, so no slope is applied.
    std::array<float, outputs> dOut;
    for (int j = 0; j < outputs; ++j)
        dOut[j] = 2.0f * lw[j] * (a.out[j] - e.target[j]);
    std::array<float, hidden2> dH2{};
    for (int j = 0; j < outputs; ++j) {
        g[7][j] += dOut[j];
        float* grow = g[6].data() + j * hidden2;
        const float* row = w[6].data() + j * hidden2;
        for (int i = 0; i < hidden2; ++i) {
            grow[i] += dOut[j] * a.h2[i];
            dH2[i] += dOut[j] * row[i];
        }
    }
    std::array<float, hidden1> dH1{};
    for (int j = 0; j < hidden2; ++j) {
        // dH2 is complete only after every output has added its share, so the slope comes in here:
        // a sum of 0.4 at a negative pre2 passes on 0.04.
        const float d = dH2[j] * leakySlope(a.pre2[j]);
        g[5][j] += d;
        float* grow = g[4].data() + j * hidden1;
        const float* row = w[4].data() + j * hidden1;
        for (int i = 0; i < hidden1; ++i) {
            grow[i] += d * a.h1[i];
            dH1[i] += d * row[i];
        }
    }
    for (int j = 0; j < hidden1; ++j) {
        const float d = dH1[j] * leakySlope(a.pre1[j]);
        g[3][j] += d;
        float* grow = g[2].data() + j * inputs;
        for (int i = 0; i < inputs; ++i)
            grow[i] += d * e.input[i];
    }
}

Weights zerosLike(const Weights& w)
{
    Weights z;
    for (std::size_t k = 0; k < 8; ++k)
        z[k].assign(w[k].size(), 0.0f);
    return z;
}

} // namespace

// Fills the vectors at their present size and never resizes them. The spread follows the fan-in,
// √(2/174) ≈ 0.107 for the first layer.
void initialise(Weights& w, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    auto fill = [&](std::vector<float>& v, int fanIn) {
        std::normal_distribution<float> n(0.0f, std::sqrt(2.0f / static_cast<float>(fanIn)));
        for (float& x : v)
            x = n(rng);
    };
    fill(w[2], inputs);
    std::fill(w[3].begin(), w[3].end(), 0.0f);
    fill(w[4], hidden1);
    std::fill(w[5].begin(), w[5].end(), 0.0f);
    fill(w[6], hidden2);
    // A tenth of the usual spread, so an untrained network starts with outputs near zero.
    for (float& x : w[6])
        x *= 0.1f;
    std::fill(w[7].begin(), w[7].end(), 0.0f);
}

std::array<float, 16> forward(const Weights& w, const std::array<float, 174>& input)
{
    Activations a;
    run(w, input, a);
    return a.out;
}

double loss(const Weights& w, const std::vector<Example>& examples, const std::array<float, 16>& lw)
{
    double total = 0;
    for (const Example& e : examples) {
        const auto out = forward(w, e.input);
        for (int j = 0; j < outputs; ++j)
            total += lw[j] * (out[j] - e.target[j]) * (out[j] - e.target[j]);
    }
    // An empty set gives 0 instead of a division by zero.
    return total / std::max<std::size_t>(examples.size(), 1);
}

void train(kestrune::ThreadPool& pool, Weights& w, const std::vector<Example>& examples, const std::array<float, 16>& lw, const TrainingSettings& s,
           const std::vector<Example>* heldOut)
{
    std::mt19937_64 rng(s.seed);
    // Only the indices are shuffled; the examples stay where they are.
    std::vector<std::size_t> order(examples.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    Weights m = zerosLike(w), v = zerosLike(w);
    // A fixed count, not the pool's size, so the split of a batch and the order of summing do not
    // depend on the number of threads.
    constexpr int chunks = 8;
    std::vector<Weights> partial(chunks, zerosLike(w));
    const float beta1 = 0.9f, beta2 = 0.999f, epsilon = 1e-8f;
    long step = 0;
    // With the default settings the rate falls from 0.00201 in epoch 0 to 0.00101 in epoch 30, and
    // the added 1e-5 keeps the last epochs moving.
    for (int epoch = 0; epoch < s.epochs; ++epoch) {
        std::shuffle(order.begin(), order.end(), rng);
        // Cosine decay of the learning rate.
        const float rate = s.learningRate * 0.5f * (1.0f + std::cos(3.1415925f * epoch / s.epochs)) + 1e-5f;
        // The batch size must be positive for the loop to advance. The last batch may be short:
        // 300 examples at 128 give 128, 128 and 44.
        for (std::size_t start = 0; start < order.size(); start += static_cast<std::size_t>(s.batch)) {
            const std::size_t end = std::min(order.size(), start + static_cast<std::size_t>(s.batch));
            const std::size_t count = end - start;
            pool.parallelFor(chunks, [&](std::size_t c) {
                Weights& g = partial[c];
                // The buffers are reused by every batch, so the previous sums must go first.
                for (std::size_t k = 2; k < 8; ++k)
                    std::fill(g[k].begin(), g[k].end(), 0.0f);
                Activations a;
                // Each chunk takes every eighth example and writes only its own buffer, so no lock
                // is needed. Of 44 examples, chunks 0 to 3 get 6 and the rest 5.
                for (std::size_t i = start + c; i < end; i += chunks) {
                    const Example& e = examples[order[i]];
                    run(w, e.input, a);
                    backward(w, e, a, lw, g);
                }
            });
            // Counted before use, since a step of 0 would make both corrections zero divisors.
            ++step;
            const float correction1 = 1.0f - std::pow(beta1, static_cast<float>(step));
            const float correction2 = 1.0f - std::pow(beta2, static_cast<float>(step));
            for (std::size_t k = 2; k < 8; ++k)
                for (std::size_t i = 0; i < w[k].size(); ++i) {
                    float grad = 0;
                    for (int c = 0; c < chunks; ++c)
                        grad += partial[static_cast<std::size_t>(c)][k][i];
                    // Dividing by the real count makes a short batch a true mean. Decay joins the
                    // gradient before the moments and covers biases too.
                    grad = grad / static_cast<float>(count) + s.weightDecay * w[k][i];
                    m[k][i] = beta1 * m[k][i] + (1 - beta1) * grad;
                    v[k][i] = beta2 * v[k][i] + (1 - beta2) * grad * grad;
                    w[k][i] -= rate * (m[k][i] / correction1) / (std::sqrt(v[k][i] / correction2) + epsilon);
                }
        }
        if (heldOut && (epoch % 10 == 9 || epoch == s.epochs - 1))
            std::fprintf(stderr, "epoch %d: training loss %.4f, held-out loss %.4f\n", epoch + 1, loss(w, examples, lw),
                         loss(w, *heldOut, lw));
    }
}

} // namespace styletrainer
