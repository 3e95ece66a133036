// The triangle search (TRLOC): from a start node, the triangle holding a point, or the hull chain it
// sees when it lies outside. The search runs as named phases; every phase ends by naming the next,
// and a restart from a random node is a return to the first.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <type_traits>

#include "triangulation/mesh_internal.h"

namespace devarev::triangulation {

namespace {

// C lies forward of A in the direction of B, in double precision. Each difference, product and the sum
// round by at most 2^-53 relative, so the sum is within 4·2^-53 (plus second-order terms) of
// |t1| + |t2| of the exact value; inside that band the sign is decided exactly. A zero product is exact
// (differences of floats round to zero only when zero), and the sum then has the sign of the other.
bool fwd(float xa, float ya, float xb, float yb, float xc, float yc) {
  constexpr double kBound = 6.0e-16;
  const double t1 = (static_cast<double>(xb) - xa) * (static_cast<double>(xc) - xa);
  const double t2 = (static_cast<double>(yb) - ya) * (static_cast<double>(yc) - ya);
  const double sum = t1 + t2;
  if (std::fabs(sum) > kBound * (std::fabs(t1) + std::fabs(t2)) || t1 == 0.0 || t2 == 0.0) return sum >= 0.0;
  return exact::dot(xa, ya, xb, yb, xc, yc) >= 0;
}

// Triangles (as vertex sets) at which the consistency check of the triangle search failed. A point
// that rounding places outside a triangle from one side and inside it from the other fails there from
// every start; once one triangle has failed kGiveUp times the search stops instead of restarting.
class InconsistentTriangles {
 public:
  // Records a failure at (a, b, c); true when that triangle has now failed kGiveUp times.
  bool note(std::int32_t a, std::int32_t b, std::int32_t c) {
    if (a > b) std::swap(a, b);
    if (b > c) std::swap(b, c);
    if (a > b) std::swap(a, b);
    for (std::size_t i = 0; i < used_; ++i) {
      Entry& e = entries_[i];
      if (e.a == a && e.b == b && e.c == c) return ++e.count >= kGiveUp;
    }
    entries_[next_] = {a, b, c, 1};
    next_ = (next_ + 1) % entries_.size();
    used_ = std::max(used_, next_ == 0 ? entries_.size() : next_);
    return false;
  }

 private:
  static constexpr int kGiveUp = 16;
  struct Entry {
    std::int32_t a, b, c;
    int count;
  };
  std::array<Entry, 8> entries_;  // the first used_ are set; left unset so a search starts for free
  std::size_t next_ = 0, used_ = 0;
};

// One search for P. The phases share the node variables of the walk: N0 the node the search
// stands on, N1 and N2 the ends of the edge it looks across, N3 the third vertex, and on the hull NF,
// NL, NB, NP, NPP the hull nodes around the visible chain.
// The rings as the caller's linked entries (ADJ/LINK/LAST). A position is an entry.
struct LinkedRings {
  using Pos = std::int32_t;
  const Adjacency& m;
  const EntryTwins* twins = nullptr;  // during the construction: each entry's twin, so a walk skips searches
  Pos last(std::int32_t v) const { return m.LAST(v); }
  Pos link(Pos p) const { return m.LINK(p); }
  std::int32_t adj(Pos p) const { return m.ADJ(p); }
  Pos find(std::int32_t v, std::int32_t nb) const { return TRPTR(m.LAST(v), nb, m); }
  // The ring of v from its first entry `first` lies in consecutive entries, with fewer than 64.
  bool contiguous(std::int32_t v, Pos first) const { return m.rings_packed && m.LAST(v) - first < 63; }
  Pos offset(Pos p, int i) const { return p + i; }
  bool valid(std::int32_t nst, std::int32_t n) const { return nst >= 1 && nst <= n; }  // a start node as given
  std::int32_t drawn(std::int32_t r) const { return m.random_label ? m.random_label[r - 1] : r; }
  // With twins: the entry after the twin of e (e holds b in a's ring; its twin holds a in b's ring, and
  // the entry after it holds the node that follows a around b), else 0.
  bool has_twins() const { return twins != nullptr; }
  Pos after_twin(Pos e) const { return m.LINK(twins->of(e)); }
};

// The rings of the construction's working store, nodes renumbered by `label`. A position is a slot.
struct StoredRings {
  using Pos = RingStore::Pos;
  const RingStore& r;
  const std::int32_t* label;  // working number of original node k at element k-1
  Pos last(std::int32_t v) const { return {v, r.degree(v) - 1}; }
  Pos link(Pos p) const { return {p.v, p.i + 1 == r.degree(p.v) ? 0 : p.i + 1}; }
  std::int32_t adj(Pos p) const { return r.ring(p.v)[p.i]; }
  Pos find(std::int32_t v, std::int32_t nb) const { return {v, r.find(v, nb)}; }
  bool contiguous(std::int32_t v, Pos) const { return r.degree(v) < 64; }
  Pos offset(Pos p, int i) const { return {p.v, p.i + i}; }
  bool valid(std::int32_t nst, std::int32_t) const { return nst >= 1; }  // an inserted node, or 0
  std::int32_t drawn(std::int32_t original) const { return label[original - 1]; }
  bool has_twins() const { return false; }
  Pos after_twin(Pos) const { return {}; }
};

template <class Rings>
class TriangleSearch {
  using Pos = typename Rings::Pos;

 public:
  TriangleSearch(float px, float py, std::int32_t n, const Nodes& p, const Rings& m, TriangulationState& state)
      : px_(px), py_(py), n_(n), p_(p), m_(m), state_(state), cap_(trloc_restart_cap(n)),
        walk_cap_(2 * static_cast<std::int64_t>(n) + 10) {}

  Location run(std::int32_t nst) {
    n0_ = m_.valid(nst, n_) ? nst : draw();
    Phase phase = Phase::start;
    for (;;) {
      switch (phase) {
        case Phase::start: phase = start(); break;
        case Phase::left_of_all: phase = left_of_all(); break;
        case Phase::edge_from_first:
          n2_ = nf_;
          phase = walk();
          break;
        case Phase::walk: phase = walk(); break;
        case Phase::outside:
          np_ = nl_;
          npp_ = nf_;
          steps_ = 0;
          phase = hull_first_end(false);
          break;
        case Phase::hull_at_start: phase = hull_first_end(true); break;
        case Phase::hull_other_end: phase = hull_other_end(); break;
        case Phase::done: return out_;
      }
    }
  }

 private:
  enum class Phase {
    start,            // (re)start at N0: find the edges from N0 around P
    left_of_all,      // P left of or on every edge from N0: collinear nodes, or move to a neighbour
    edge_from_first,  // P between the last and the first neighbour of N0
    walk,             // P between N0->N1 and N0->N2: walk across edges N1-N2 towards P
    outside,          // P outside the hull edge NL->NF
    hull_at_start,    // N0 on the hull, P outside it: the counterclockwise end, first test
    hull_other_end,   // the clockwise end of the visible chain
    done,
  };

  bool left(std::int32_t a, std::int32_t b) const { return lside_point(p_, a, b, px_, py_); }
  bool forward(std::int32_t a, std::int32_t b, float xc, float yc) const {
    return fwd(p_.X(a), p_.Y(a), p_.X(b), p_.Y(b), xc, yc);
  }
  std::int32_t draw() {
    return m_.drawn(RANDIX(n_, state_));
  }
  Phase give_up() {
    out_.failed = true;
    return Phase::done;
  }
  Phase restart_at_random() {
    n0_ = draw();
    return Phase::start;
  }

  // Every return to the start counts; past the cap the search gives up instead of looping.
  Phase start() {
    if (++restarts_ > cap_) return give_up();
    nl_ = m_.adj(m_.last(n0_));
    lp_ = m_.link(m_.last(n0_));
    nf_ = m_.adj(lp_);
    n1_ = nf_;
    if (nl_ > 0 && m_.contiguous(n0_, lp_)) return scan_packed_ring();
    if (nl_ > 0) {
      // N0 interior: find the first neighbour with P left of or on N0->N1.
      while (!left(n0_, n1_)) {
        lp_ = m_.link(lp_);
        n1_ = m_.adj(lp_);
        if (n1_ == nl_) return Phase::edge_from_first;
      }
    } else {
      nl_ = -nl_;
      if (!left(n0_, nf_)) {
        nl_ = n0_;
        return Phase::outside;
      }
      if (!left(nl_, n0_)) {
        nb_ = nf_;
        nf_ = n0_;
        np_ = nl_;
        npp_ = n0_;
        steps_ = 0;
        return Phase::hull_at_start;
      }
    }
    // Step on through the ring while P stays left of N0->N2.
    do {
      lp_ = m_.link(lp_);
      n2_ = std::abs(m_.adj(lp_));
      if (!left(n0_, n2_)) return Phase::walk;
      n1_ = n2_;
    } while (n1_ != nl_);
    return Phase::left_of_all;
  }

  // N0 interior, its ring in consecutive entries: the same two scans as start(), done on the set of
  // neighbours N with P left of or on N0->N, which is formed without a branch per neighbour.
  Phase scan_packed_ring() {
    const Pos last_entry = m_.last(n0_);
    int degree = 0;
    if constexpr (std::is_same_v<Pos, std::int32_t>) {
      degree = last_entry - lp_ + 1;
    } else {
      degree = last_entry.i - lp_.i + 1;
    }
    std::uint64_t is_left = 0;
    for (int i = 0; i < degree; ++i) is_left |= static_cast<std::uint64_t>(left(n0_, m_.adj(m_.offset(lp_, i)))) << i;
    // The first scan: the first of neighbours 0..degree-2 with P left of or on its edge.
    const std::uint64_t first_scan = is_left & ((std::uint64_t{1} << (degree - 1)) - 1);
    if (first_scan == 0) {
      n1_ = nl_;
      lp_ = last_entry;
      return Phase::edge_from_first;
    }
    const int t = std::countr_zero(first_scan);
    // The second scan: the first neighbour after it with P right of its edge.
    const std::uint64_t second_scan = ~is_left & ((std::uint64_t{1} << degree) - 1) & ~((std::uint64_t{2} << t) - 1);
    if (second_scan == 0) {
      n1_ = nl_;
      lp_ = last_entry;
      return Phase::left_of_all;
    }
    const int f = std::countr_zero(second_scan);
    lp_ = m_.offset(lp_, f);
    n1_ = m_.adj(m_.offset(lp_, -1));
    n2_ = m_.adj(lp_);
    return Phase::walk;
  }

  Phase left_of_all() {
    if (!left(n0_, nf_)) return Phase::edge_from_first;
    if (px_ == p_.X(n0_) && py_ == p_.Y(n0_)) {
      n0_ = n1_;
      return Phase::start;
    }
    for (;;) {
      if (!left(n1_, n0_)) {
        n0_ = n1_;
        return Phase::start;
      }
      lp_ = m_.link(lp_);
      n1_ = std::abs(m_.adj(lp_));
      if (n1_ == nl_) return Phase::done;  // all nodes collinear: i1 = i2 = i3 = 0
    }
  }

  // The walk needs, at every step, the entry of N1 in N2's ring. On the linked entries with twins it
  // follows from the entries at hand (N1 follows N3 around N2, N3 being N0 at the first step), and a
  // search of the ring is made only when the entry found does not hold N1 itself: a search finds that
  // same entry, as a ring holds each neighbour once.
  Pos known_entry(Pos candidate, std::int32_t v, std::int32_t nb) const {
    if constexpr (std::is_same_v<Pos, std::int32_t>) {
      if (candidate != 0 && m_.adj(candidate) == nb) return candidate;
    }
    return m_.find(v, nb);
  }

  Phase walk() {
    n3_ = n0_;
    std::int32_t n1s = n1_, n2s = n2_;
    steps_ = 0;
    // The entry of N2 in N0's ring: lp_, or after it when the walk starts at N0's first neighbour.
    Pos next{};
    if (m_.has_twins()) {
      if (std::abs(m_.adj(lp_)) != n2_) lp_ = m_.link(lp_);
      if (std::abs(m_.adj(lp_)) == n2_) next = m_.after_twin(lp_);
    }
    for (;;) {
      if (left(n1_, n2_)) return in_triangle();
      lp_ = known_entry(next, n2_, n1_);
      if (m_.adj(lp_) < 0) {
        nf_ = n2_;
        nl_ = n1_;
        return Phase::outside;
      }
      const Pos n4_entry = m_.link(lp_);
      const std::int32_t n4 = std::abs(m_.adj(n4_entry));
      bool go_on;
      if (left(n0_, n4)) {
        n3_ = n1_;
        n1_ = n4;
        n2s = n2_;
        go_on = n1_ != n1s && n1_ != n0_;
        next = m_.has_twins() ? n4_entry : Pos{};  // N4 in N2's ring
      } else {
        n3_ = n2_;
        n2_ = n4;
        n1s = n1_;
        go_on = n2_ != n2s && n2_ != n0_;
        if (m_.has_twins()) next = m_.after_twin(n4_entry);  // N1 follows N2 around N4
      }
      // The walk met its start again: a cycle.
      if (!go_on || ++steps_ > walk_cap_) return restart_at_random();
    }
  }

  // P left of N1->N2 at the end of the walk: the triangle (N1, N2, N3) holds it.
  Phase in_triangle() {
    const std::int32_t n1 = n1_, n2 = n2_, n3 = n3_;
    const float b1 = static_cast<float>(static_cast<double>(p_.X(n3) - p_.X(n2)) * static_cast<double>(py_ - p_.Y(n2)) -
                                        static_cast<double>(px_ - p_.X(n2)) * static_cast<double>(p_.Y(n3) - p_.Y(n2)));
    const float b2 = static_cast<float>(static_cast<double>(p_.X(n1) - p_.X(n3)) * static_cast<double>(py_ - p_.Y(n3)) -
                                        static_cast<double>(px_ - p_.X(n3)) * static_cast<double>(p_.Y(n1) - p_.Y(n3)));
    // The tests of the walk are exact, so P lies in the triangle; the check in single precision can
    // still reject a point near its border, and is then made exactly.
    if ((FSTORE(b1 + 1.0f) >= 1.0f && FSTORE(b2 + 1.0f) >= 1.0f) ||
        (exact::orientation(p_.X(n2), p_.Y(n2), p_.X(n3), p_.Y(n3), px_, py_) >= 0 &&
         exact::orientation(p_.X(n3), p_.Y(n3), p_.X(n1), p_.Y(n1), px_, py_) >= 0)) {
      out_.i1 = n1;
      out_.i2 = n2;
      out_.i3 = n3;
      return Phase::done;
    }
    // Rounding made the answer inconsistent: start again from a random node, unless this triangle
    // has already failed so often that other approaches (other vertex orders) were tried.
    if (inconsistent_.note(n1, n2, n3)) return give_up();
    return restart_at_random();
  }

  // P outside the hull: the counterclockwise end NF of the chain of hull edges it sees. at_test: NB
  // is already NF's successor and known to turn left, so the first side test is skipped.
  Phase hull_first_end(bool at_test) {
    for (;;) {
      if (!at_test) nb_ = m_.adj(m_.link(m_.last(nf_)));
      if ((at_test || left(nf_, nb_)) && (forward(nf_, np_, px_, py_) || forward(nf_, np_, p_.X(nb_), p_.Y(nb_))))
        return Phase::hull_other_end;
      at_test = false;
      np_ = nf_;
      nf_ = nb_;
      if (++steps_ > walk_cap_) return restart_at_random();
    }
  }

  // The clockwise end NL of the visible chain; the chain runs clockwise from I1 = NF to I2 = NL.
  Phase hull_other_end() {
    out_.i1 = nf_;
    steps_ = 0;
    for (;;) {
      nb_ = -m_.adj(m_.last(nl_));
      if (left(nb_, nl_) && (forward(nl_, npp_, px_, py_) || forward(nl_, npp_, p_.X(nb_), p_.Y(nb_)))) {
        out_.i2 = nl_;
        out_.i3 = 0;
        return Phase::done;
      }
      npp_ = nl_;
      nl_ = nb_;
      if (++steps_ > walk_cap_) {
        out_.i1 = 0;
        return restart_at_random();
      }
    }
  }

  const float px_, py_;
  const std::int32_t n_;
  const Nodes& p_;
  const Rings m_;
  TriangulationState& state_;
  const std::int64_t cap_;       // restarts before the search gives up
  const std::int64_t walk_cap_;  // a straight walk crosses each of the fewer than 2N triangles at most
                                 // once and a hull walk passes each hull node at most once; longer runs
                                 // come only from rounding and count as cycles
  std::int64_t restarts_ = 0, steps_ = 0;
  InconsistentTriangles inconsistent_;
  std::int32_t n0_ = 0, n1_ = 0, n2_ = 0, n3_ = 0, nf_ = 0, nl_ = 0, nb_ = 0, np_ = 0, npp_ = 0;
  Pos lp_{};
  Location out_;
};

}  // namespace

// 100 + 10·N restarts, with N counted up to 1000: a point that rounding makes unlocatable costs every
// restart a walk across the mesh, so a cap growing with N without bound would stall large meshes for
// minutes on a single point.
std::int64_t trloc_restart_cap(std::int32_t n) { return 100 + 10 * static_cast<std::int64_t>(std::min(n, 1000)); }

Location TRLOC(std::int32_t nst, float px, float py, std::int32_t n, const Nodes& p, const Adjacency& m,
               TriangulationState& state) {
  if (!std::isfinite(px) || !std::isfinite(py) || n < 1) {
    Location out;
    out.failed = true;
    return out;
  }
  return TriangleSearch<LinkedRings>(px, py, n, p, LinkedRings{m}, state).run(nst);
}

Location TRLOC(std::int32_t nst, float px, float py, std::int32_t n, const Nodes& p, const Adjacency& m,
               const EntryTwins& twins, TriangulationState& state) {
  if (!std::isfinite(px) || !std::isfinite(py) || n < 1) {
    Location out;
    out.failed = true;
    return out;
  }
  return TriangleSearch<LinkedRings>(px, py, n, p, LinkedRings{m, &twins}, state).run(nst);
}

Location TRLOC(std::int32_t nst, float px, float py, std::int32_t n, const Nodes& p, const RingStore& rings,
               const std::int32_t* label, TriangulationState& state) {
  if (!std::isfinite(px) || !std::isfinite(py) || n < 1) {
    Location out;
    out.failed = true;
    return out;
  }
  return TriangleSearch<StoredRings>(px, py, n, p, StoredRings{rings, label}, state).run(nst);
}

}  // namespace devarev::triangulation
