// Engine parameters by name: the shared entries of the engines' schemas,
// and what follows from a schema (parameters from named values, their
// checks, their values by name, the merge check).
// A Limit's 0 in EngineParams is the engine's own choice (its default).
#include "engine_params.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace {

// Stands for "no limit" in the whole-number fields. An infinite double has no std::size_t value
// and converting it is undefined, so store() writes this for Inf and valueOf() turns it back into
// HUGE_VAL.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
// The largest whole number a double holds exactly, and the largest limit.
constexpr double kLargestWhole = 9007199254740992.0;

// Exactly one of the two member pointers is set, and valueOf() and store() pick the field by
// testing `number`. Both flags, mustAgree and printed, start true here and false in limit().
ParamSpec number(const char* name, ParamKind kind, double byDefault, double EngineParams::*field) {
    return {name, kind, byDefault, nullptr, nullptr, nullptr, true, true, 0.0, field, nullptr};
}

// A support at most `bound`, by default `ratio` times it.
ParamSpec below(const char* name, double ratio, const char* bound, const char* why, double EngineParams::*field) {
    // byDefault holds a ratio here, not a support: since scaleOf is set, paramsOf() multiplies it
    // by the bound's value.
    ParamSpec p = number(name, ParamKind::Support, ratio, field);
    p.scaleOf = bound;
    p.atMost = bound;
    p.why = why;
    return p;
}

// `least` binds only values a user gives. A byDefault of 0 lies below it and still passes, as
// paramsOf() does not check defaults one by one and checkParams() exempts a limit of 0.
ParamSpec limit(const char* name, double least, double byDefault, std::size_t EngineParams::*field) {
    return {name, ParamKind::Limit, byDefault, nullptr, nullptr, nullptr, false, false, least, nullptr, field};
}

// A number as R prints it by default (seven significant digits), for messages.
std::string shown(double x) {
    if (x == HUGE_VAL) return "Inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", x);
    return text;
}

const ParamSpec* find(const EngineType& type, const std::string& name) {
    for (const ParamSpec& p : type.params) {
        if (name == p.name) return &p;
    }
    return nullptr;
}

double valueOf(const ParamSpec& p, const EngineParams& params) {
    if (p.number) return params.*(p.number);
    const std::size_t x = params.*(p.whole);
    return x == kNone ? HUGE_VAL : static_cast<double>(x);
}

// The engines that take a parameter, as a user would choose them:
// "complete" or "reference".
std::string enginesTaking(const std::string& name) {
    std::string names;
    for (const EngineType* type : engineTypes()) {
        if (!find(*type, name)) continue;
        // Each name closes the quote of the one before, and the return closes the last: "complete,
        // then " or "reference, then ". With no taker the result stays empty, which paramsOf()
        // tests for.
        names += (names.empty() ? "\"" : "\" or \"") + std::string(type->name);
    }
    return names.empty() ? names : names + "\"";
}

void refuse(const std::string& message) { throw std::invalid_argument(message); }

void checkValue(const ParamSpec& p, double x) {
    const std::string name = std::string("`") + p.name + "`";
    // NaN would fail the range tests below as well; testing it first gives a message that speaks
    // of NA.
    if (std::isnan(x)) refuse(name + " must be a single number, not NA");
    switch (p.kind) {
    case ParamKind::Support:
        if (!(x > 0.0 && x <= 1.0)) refuse(name + " must lie in (0, 1], not " + shown(x));
        break;
    case ParamKind::Fraction:
        if (!(x >= 0.0 && x < 1.0)) refuse(name + " must lie in [0, 1), not " + shown(x));
        break;
    case ParamKind::Window:
        // A negative finite window is a duration and need not be whole: -2.5 passes, while 2.5 and
        // -Inf go on to the test below and are refused.
        if (x == HUGE_VAL || (x < 0 && std::isfinite(x))) break;
        if (!(x >= 1.0 && x <= kLargestWhole) || x != std::floor(x)) {
            refuse(name + " must be a whole number of transactions from 1 to 2^53, a duration, or Inf, not " +
                   shown(x));
        }
        break;
    case ParamKind::Limit:
        if (x == HUGE_VAL) break;
        // Up to 2^53 every whole number is exact in a double, so a limit survives the trip through
        // store() and valueOf() unchanged.
        if (!(x >= p.least && x <= kLargestWhole) || x != std::floor(x)) {
            refuse(name + " must be a whole number from " + shown(p.least) + " to 2^53, or Inf, not " +
                   shown(x));
        }
        break;
    }
}

void store(const ParamSpec& p, double x, EngineParams& params) {
    if (p.number) {
        params.*(p.number) = x;
    } else {
        params.*(p.whole) = x == HUGE_VAL ? kNone : static_cast<std::size_t>(x);
    }
}

}  // namespace

namespace param {

ParamSpec minsup() { return number("minsup", ParamKind::Support, 0.01, &EngineParams::minsup); }

ParamSpec decay() {
    ParamSpec p = number("decay", ParamKind::Support, 0.999, &EngineParams::decay);
    p.printed = false;  // printed with its half-life
    return p;
}

// The schema must list minsup before this entry, because the default is computed from the minsup
// already stored. A ratio above 1 would make the default break its own bound in checkParams().
ParamSpec insSup(double ratio) {
    return below("ins_sup", ratio, "minsup", "itemsets must enter the tree before they can be frequent",
                 &EngineParams::insSup);
}

// With minsup 0.01 and an ins_sup ratio of 0.5, ins_sup defaults to 0.005 and this to 0.875 *
// 0.005 = 0.004375.
ParamSpec pruningSup() {
    return below("pruning_sup", 0.875, "ins_sup", "new itemsets would be pruned as soon as they enter",
                 &EngineParams::pruningSup);
}

// Defaults to ins_sup itself (1.0 times it). Without atMost, ins_sup sets only the default and
// does not cap a given value.
ParamSpec upperSup() {
    ParamSpec p = number("upper_sup", ParamKind::Support, 1.0, &EngineParams::upperSup);
    p.scaleOf = "ins_sup";
    return p;
}

ParamSpec maxNodes() { return limit("max_nodes", 1.0, 0.0, &EngineParams::nodeBudget); }

ParamSpec maxLength() {
    ParamSpec p = limit("max_length", 1.0, static_cast<double>(kDefaultMaxLength), &EngineParams::maxLength);
    // limit() leaves this off, so that budgets such as max_nodes may differ between merged miners;
    // max_length may not.
    p.mustAgree = true;
    return p;
}

ParamSpec tolerance() { return number("tolerance", ParamKind::Fraction, 1e-6, &EngineParams::tolerance); }

ParamSpec maxBytes() { return limit("max_bytes", 1.0, 0.0, &EngineParams::byteBudget); }

ParamSpec maxItemsets() {
    ParamSpec p = limit("max_itemsets", 1.0, 1e6, &EngineParams::maxItemsets);
    p.printed = true;
    return p;
}

ParamSpec window() {
    ParamSpec p = number("window", ParamKind::Window, HUGE_VAL, &EngineParams::window);
    p.mustAgree = true;
    p.printed = false;  // printed on a line of its own
    return p;
}

}  // namespace param

// Unknown names are refused before anything is stored. The parameters are then filled in schema
// order, whatever the order of `given`, so that a scaled default finds its base in `params`.
EngineParams paramsOf(const EngineType& type, const NamedValues& given) {
    for (const auto& g : given) {
        if (find(type, g.first)) continue;
        const std::string takers = enginesTaking(g.first);
        if (takers.empty()) refuse("no engine takes a parameter `" + g.first + "`");
        refuse("`" + g.first + "` applies to engine = " + takers + " only, not to the " + type.label +
               " engine");
    }
    EngineParams params;
    for (const ParamSpec& p : type.params) {
        const NamedValues::value_type* value = nullptr;
        for (const auto& g : given) {
            // The scan does not stop at a match, so the last of several values under one name
            // wins.
            if (g.first == p.name) value = &g;
        }
        double x = p.byDefault;
        if (value) {
            x = value->second;
            checkValue(p, x);
        } else if (p.scaleOf) {
            // The schema lists a parameter after the one its default scales.
            x *= valueOf(*find(type, p.scaleOf), params);
        }
        store(p, x, params);
    }
    // Bounds between parameters can be tested only once all are stored: lowering minsup to 0.001
    // while giving ins_sup as 0.005 passes each range check and is refused here.
    checkParams(type, params);
    return params;
}

void checkParams(const EngineType& type, const EngineParams& params) {
    for (const ParamSpec& p : type.params) {
        const double x = valueOf(p, params);
        // A limit of 0 in EngineParams: the engine's own default.
        if (!(p.kind == ParamKind::Limit && x == 0.0)) checkValue(p, x);
        // A bound that this engine's schema does not list is not applied.
        const ParamSpec* bound = p.atMost ? find(type, p.atMost) : nullptr;
        // Equality is allowed: ins_sup may equal minsup.
        if (bound && x > valueOf(*bound, params)) {
            refuse("`" + std::string(p.name) + "` (" + shown(x) + ") is above `" + bound->name + "` (" +
                   shown(valueOf(*bound, params)) + "): " + p.why + ", so " + p.name + " <= " + bound->name);
        }
    }
}

// Values come in schema order, with an unlimited count as Inf and a limit left to the engine as 0.
NamedValues paramValues(const EngineType& type, const EngineParams& params) {
    NamedValues out;
    for (const ParamSpec& p : type.params) out.emplace_back(p.name, valueOf(p, params));
    return out;
}

const EngineType& typeOf(const Engine& engine) {
    const EngineType* type = findEngineType(engine.kind());
    // A logic_error, unlike refuse()'s invalid_argument: no parameter value can cause this, only a
    // kind missing from the registered types.
    if (!type) throw std::logic_error("an engine of no registered type");
    return *type;
}

std::string enginesWith(bool EngineCapabilities::*capability) {
    std::string names;
    for (const EngineType* type : engineTypes()) {
        if (!(type->capabilities.*capability)) continue;
        names += (names.empty() ? "engine = \"" : "\" or \"") + std::string(type->name);
    }
    return names.empty() ? names : names + "\"";
}

void checkMergeable(const Engine& a, const Engine& b) {
    if (&a == &b) refuse("a miner cannot be merged with itself");
    const EngineType& type = typeOf(a);
    if (!type.capabilities.merges) {
        refuse(std::string("miners of the ") + type.label + " engine do not merge; " +
               enginesWith(&EngineCapabilities::merges) + " merge");
    }
    // Types are compared by address, which relies on findEngineType() returning the same object
    // for a kind each time.
    if (&typeOf(b) != &type) {
        refuse(std::string("a miner of the ") + type.label + " engine merges only with another, not with one of the " +
               typeOf(b).label + " engine");
    }
    const EngineParams pa = a.params(), pb = b.params();
    std::string differ;
    for (const ParamSpec& p : type.params) {
        // The comparison is exact, with no tolerance for rounding. Two unlimited values agree,
        // since both read as HUGE_VAL. All differing names are collected, so one message reports
        // them together.
        if (!p.mustAgree || valueOf(p, pa) == valueOf(p, pb)) continue;
        differ += (differ.empty() ? "`" : ", `") + std::string(p.name) + "`";
    }
    if (!differ.empty()) refuse("the miners differ in " + differ + ": only miners made alike merge");
}

EngineCapabilities Engine::capabilities() const { return typeOf(*this).capabilities; }
