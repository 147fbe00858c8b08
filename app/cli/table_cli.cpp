#include "app/cli/table_cli.h"

#include <filesystem>
#include <optional>

namespace qm {
namespace {

Status usage(std::string text) {
    return Status(StatusCode::InvalidInput, std::move(text));
}

Status setFormat(const std::string& value, TableArguments& parsed) {
    const std::optional<RowFormat> format = rowFormatNamed(value);
    if (!format || *format == RowFormat::Mm || *format == RowFormat::Opml) {
        return usage("unknown format '" + value + "' (use tsv, csv, xlsx or json)");
    }
    parsed.format = *format;
    return {};
}

}  // namespace

StatusOr<TableArguments> parseTableArguments(const std::vector<std::string>& args,
                                             bool withLabels) {
    TableArguments parsed;
    bool operandsOnly = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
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
        std::string name = arg;
        std::optional<std::string> value;
        if (const std::size_t eq = arg.find('=');
            arg.starts_with("--") && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        const bool known = name == "--format" || name == "-o" || name == "--output" ||
                           (withLabels && name == "--labels");
        if (!known) return usage("unknown option '" + name + "'");
        if (!value) {
            if (i + 1 >= args.size()) return usage("option '" + name + "' needs a value");
            value = args[++i];
        }
        if (name == "--format") {
            if (Status set = setFormat(*value, parsed); !set.ok()) return set;
        } else if (name == "--labels") {
            parsed.labelsFile = *value;
        } else {
            parsed.outputFile = *value;
        }
    }
    if (!parsed.help && parsed.format == RowFormat::Xlsx && parsed.outputFile.empty()) {
        return usage("--format xlsx writes a file: give it with --output");
    }
    return parsed;
}

Status checkOutputSparesRuns(const TableArguments& arguments) {
    if (arguments.outputFile.empty()) return {};
    for (const std::string& run : arguments.runs) {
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
    if (arguments.format == RowFormat::Xlsx) {
        return makeXlsxRowWriter(arguments.outputFile, columns.header, columns.numberColumns);
    }
    std::FILE* out = stdout;
    if (!arguments.outputFile.empty()) {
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
