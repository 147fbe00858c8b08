/*
 * Parses the arguments that analyze and compare share into TableArguments, checks that the output
 * path is not one of the runs' own files, and builds the row writer the table goes to. Parsing
 * walks the arguments once, and small setters check each option value as it comes, returning an
 * InvalidInput Status. The checks that depend on several options (tree against format, xlsx
 * against output) run after the loop. makeTableWriter gives XLSX its path and every other format a
 * stdio stream, which the caller's `file` owns.
 */
#include "app/cli/table_cli.h"

#include <charconv>
#include <filesystem>
#include <optional>

namespace qm {
namespace {

// Every argument error is InvalidInput and carries the text the caller prints.
Status usage(std::string text) {
    return Status(StatusCode::InvalidInput, std::move(text));
}

// The mind-map formats mm and opml are accepted only for analyze; for compare they are reported as
// unknown, with the shorter list of formats.
Status setFormat(const std::string& value, bool forAnalyze, TableArguments& parsed) {
    const std::optional<RowFormat> format = rowFormatNamed(value);
    if (!format || (!forAnalyze && isMindMapFormat(*format))) {
        const char* formats =
            forAnalyze ? "tsv, csv, xlsx, json, mm or opml" : "tsv, csv, xlsx or json";
        return usage("unknown format '" + value + "' (use " + formats + ")");
    }
    parsed.format = *format;
    return {};
}

Status setTree(const std::string& value, TableArguments& parsed) {
    if (value == "words") {
        parsed.tree = AnalysisTree::Words;
    } else if (value == "groups") {
        parsed.tree = AnalysisTree::Groups;
    } else {
        return usage("unknown tree '" + value + "' (use words or groups)");
    }
    return {};
}

Status setGroupResolution(const std::string& value, TableArguments& parsed) {
    double resolution = 0;
    const char* end = value.data() + value.size();
    // from_chars must consume the whole text: for '1.5x' it stops before the 'x', so the value is
    // rejected, and an empty value is rejected too.
    const auto [stop, error] = std::from_chars(value.data(), end, resolution);
    // The range test is written negated so that a parsed NaN, for which both comparisons are
    // false, is rejected as well.
    if (value.empty() || error != std::errc() || stop != end ||
        !(resolution >= kMinGroupResolution && resolution <= kMaxGroupResolution)) {
        return usage("--group-resolution '" + value +
                     "' is not a number from 0.05 to 20 (larger gives more, smaller groups; "
                     "default 1)");
    }
    parsed.groupResolution = resolution;
    return {};
}

}  // namespace

bool isMindMapFormat(RowFormat format) {
    return format == RowFormat::Mm || format == RowFormat::Opml;
}

StatusOr<TableArguments> parseTableArguments(const std::vector<std::string>& args,
                                             bool forAnalyze) {
    TableArguments parsed;
    // A repeated option simply overwrites the earlier one, so the last one wins; these flags only
    // record that an option was seen.
    bool formatGiven = false;
    bool treeGiven = false;
    bool operandsOnly = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Operands are every argument after '--', the empty string, a lone '-', and any argument
        // not starting with '-'; e.g. `a.tsv - -- --format` gives the runs a.tsv, - and --format.
        if (operandsOnly || arg.empty() || arg[0] != '-' || arg == "-") {
            parsed.runs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            operandsOnly = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            parsed.help = true;
            continue;
        }
        // Only long options take the `--name=value` form; `-o=x` keeps its whole text as the name
        // and fails as an unknown option.
        std::string name = arg;
        std::optional<std::string> value;
        if (const std::size_t eq = arg.find('=');
            arg.starts_with("--") && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        // --labels, --group-resolution and --tree are unknown to compare, so it rejects them the
        // first time they appear.
        const bool known = name == "--format" || name == "-o" || name == "--output" ||
                           (forAnalyze && (name == "--labels" || name == "--group-resolution" ||
                                           name == "--tree"));
        if (!known) return usage("unknown option '" + name + "'");
        // Without `=`, the next argument is the value whatever it looks like: `--output --format`
        // writes to a file named --format.
        if (!value) {
            if (i + 1 >= args.size()) return usage("option '" + name + "' needs a value");
            value = args[++i];
        }
        if (name == "--format") {
            if (Status set = setFormat(*value, forAnalyze, parsed); !set.ok()) return set;
            formatGiven = true;
        } else if (name == "--tree") {
            if (Status set = setTree(*value, parsed); !set.ok()) return set;
            treeGiven = true;
        } else if (name == "--group-resolution") {
            if (Status set = setGroupResolution(*value, parsed); !set.ok()) return set;
        } else if (name == "--labels") {
            parsed.labelsFile = *value;
        } else {
            // Only -o and --output are left among the known names to reach this branch.
            parsed.outputFile = *value;
        }
    }
    // --tree asks for a mind map: FreeMind's unless opml is named.
    if (treeGiven && !formatGiven) parsed.format = RowFormat::Mm;
    // Skipped when help was asked for, so `--format xlsx --help` returns the help request instead
    // of the xlsx error; `--tree --format csv` fails here.
    if (!parsed.help && treeGiven && !isMindMapFormat(parsed.format)) {
        return usage("--tree picks the mind map of --format mm or opml");
    }
    if (!parsed.help && parsed.format == RowFormat::Xlsx && parsed.outputFile.empty()) {
        return usage("--format xlsx writes a file: give it with --output");
    }
    return parsed;
}

// Compares files by filesystem identity, so a relative path and an absolute path to the same file
// clash. With the error_code overload, a file that does not exist yet is not equivalent, so a
// fresh output path passes.
Status checkOutputSparesRuns(const TableArguments& arguments) {
    if (arguments.outputFile.empty()) return {};
    for (const std::string& run : arguments.runs) {
        // For runs/a.tsv the files checked are runs/a.tsv and runs/a.state; a run named without
        // .tsv checks its own name and name.state.
        const std::string stem = run.ends_with(".tsv") ? run.substr(0, run.size() - 4) : run;
        for (const std::string& file : {run, stem + ".state"}) {
            std::error_code error;
            if (std::filesystem::equivalent(arguments.outputFile, file, error)) {
                return usage("--output '" + arguments.outputFile + "' is the run's own file '" +
                             file + "'");
            }
        }
    }
    return {};
}

std::unique_ptr<RowWriter> makeTableWriter(const TableArguments& arguments,
                                           const TableColumns& columns,
                                           std::unique_ptr<std::FILE, int (*)(std::FILE*)>& file) {
    // The XLSX writer writes its file from the path itself, so `file` stays empty.
    if (arguments.format == RowFormat::Xlsx) {
        return makeXlsxRowWriter(arguments.outputFile, columns.header, columns.numberColumns,
                                 columns.moreSheets);
    }
    // Without --output the table goes to standard output.
    std::FILE* out = stdout;
    if (!arguments.outputFile.empty()) {
        // The opened stream goes into the caller's `file`, which closes it; a failed open leaves
        // it null and the function returns null.
        file.reset(std::fopen(arguments.outputFile.c_str(), "wb"));
        if (!file) return nullptr;
        out = file.get();
    }
    // The table is written at once: one flush at its end instead of one per row.
    if (arguments.format == RowFormat::Json) {
        return makeJsonLinesRowWriter(out, columns.json, RowFlush::AtClose);
    }
    return makeStreamRowWriter(arguments.format, out, columns.header, RowFlush::AtClose);
}

}  // namespace qm
