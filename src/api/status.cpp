// Sentences for statuses, rendered from the table of status/status.h.
#include "devarev/status.h"

#include "status/status.h"

namespace devarev {
namespace {

// Turns a job and status code into a sentence: the job selects a status family, the code selects
// an entry in it, and the entry's text is rendered with the caller's words. Both public overloads
// share this path.
status::Family family_of(Job job) {
  switch (job) {
    case Job::none: return status::Family::common;
    case Job::minimum_curvature: return status::Family::minc;
    case Job::triangulation: return status::Family::triangulate;
    case Job::spline: return status::Family::spline;
    case Job::transform: return status::Family::transform;
    case Job::euler: return status::Family::euler;
    case Job::rotation: return status::Family::rotation;
    case Job::mesh: return status::Family::mesh;
    case Job::fourier: return status::Family::fourier;
  }
  // Reached only by a Job value outside the cases above, such as one cast from an integer.
  return status::Family::common;
}

// Replaces every "{key|words}" by the caller's words for key, or else by `words`.
std::string render(const char* text, const std::map<std::string, std::string>* words) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '{') {
      out += *p;
      continue;
    }
    // In "{key|words}" bar stops at '|'; in "{key}" bar and end meet at '}', so a key not given
    // adds nothing.
    const char* bar = p + 1;
    while (*bar != '|' && *bar != '}' && *bar != '\0') ++bar;
    const char* end = bar;
    while (*end != '}' && *end != '\0') ++end;
    const std::string key(p + 1, bar);
    // Without a map this iterator belongs to no container, so words must be tested before given is
    // compared.
    const auto given = words ? words->find(key) : std::map<std::string, std::string>::const_iterator{};
    if (words && given != words->end())
      out += given->second;
    else if (*bar == '|')
      out.append(bar + 1, end);
    // An unclosed brace leaves end on the terminator, and the loop's ++p would step past it.
    if (*end == '\0') break;
    p = end;
  }
  return out;
}

std::string sentence(Job job, std::int32_t code, const std::map<std::string, std::string>* words) {
  const status::Entry* e = status::find(family_of(job), code);
  // A code without an entry gives an empty string, not an exception.
  if (e == nullptr) return "";
  std::string prefix;
  if (words && e->subject != status::Subject::none) {
    // An absent or empty file name leaves the sentence without a prefix.
    const auto file = words->find(e->subject == status::Subject::input ? "input" : "output");
    if (file != words->end() && !file->second.empty()) prefix = file->second + ": ";
  }
  return prefix + render(e->text, words);
}

}  // namespace

// With no map, placeholders fall back to their default words.
std::string describe(Job job, std::int32_t status) { return sentence(job, status, nullptr); }

std::string describe(Job job, std::int32_t status, const std::map<std::string, std::string>& words) {
  return sentence(job, status, &words);
}

}  // namespace devarev
