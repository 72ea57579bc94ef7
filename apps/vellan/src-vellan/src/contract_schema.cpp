#include "contract_schema.hpp"

#include <fmt/format.h>

#include <platform/crypto.hpp>
#include <platform/json.hpp>

#include "protocol.hpp"

namespace pelliward::protocol {
namespace {

using platform::json::Value;

constexpr std::string_view kDefinitionsPointer = "#/definitions/";
constexpr std::string_view kDocumentDefinitionsPointer = "#/schema/definitions/";

Value ref_to(std::string_view name) {
  return Value{{"$ref", fmt::format("{}{}", kDefinitionsPointer, name)}};
}

Value enum_schema(const pj::EnumType& enumeration) {
  Value values = Value::array();
  for (const std::string_view value : enumeration.values) {
    values.push_back(std::string(value));
  }
  return Value{{"enum", std::move(values)}, {"type", "string"}};
}

Value record_schema(const pj::RecordType& record);
Value union_schema(const pj::UnionType& union_type);

Value integer_schema(std::string_view format, std::span<const std::uint16_t> allowed) {
  Value schema{{"format", std::string(format)}, {"type", "integer"}};
  if (allowed.size() == 1) {
    schema["const"] = allowed.front();
  } else if (!allowed.empty()) {
    Value values = Value::array();
    for (const std::uint16_t value : allowed) {
      values.push_back(value);
    }
    schema["enum"] = std::move(values);
  } else {
    schema["minimum"] = 0;
  }
  return schema;
}

Value type_schema(const pj::Type& type) {
  switch (type.kind) {
    case pj::TypeKind::kString:
      return Value{{"type", "string"}};
    case pj::TypeKind::kStringOrNull:
      return Value{{"type", Value::array({"string", "null"})}};
    case pj::TypeKind::kBoolean:
      return Value{{"type", "boolean"}};
    case pj::TypeKind::kNull:
      return Value{{"type", "null"}};
    case pj::TypeKind::kUint16:
      return integer_schema("uint16", type.allowed_integers);
    case pj::TypeKind::kUint64:
      return integer_schema("uint64", {});
    case pj::TypeKind::kEnum:
      return type.enumeration->name.empty() ? enum_schema(*type.enumeration)
                                            : ref_to(type.enumeration->name);
    case pj::TypeKind::kConst:
      return Value{{"enum", Value::array({std::string(type.constant)})}, {"type", "string"}};
    case pj::TypeKind::kArray: {
      Value schema{{"items", type_schema(*type.item)}, {"type", "array"}};
      if (type.max_items) {
        schema["maxItems"] = *type.max_items;
      }
      return schema;
    }
    case pj::TypeKind::kRecord:
      return type.record->name.empty() ? record_schema(*type.record) : ref_to(type.record->name);
    case pj::TypeKind::kUnion:
      return type.union_type->name.empty() ? union_schema(*type.union_type)
                                           : ref_to(type.union_type->name);
  }
  return Value{};
}

Value record_schema(const pj::RecordType& record) {
  Value properties = Value::object();
  Value required = Value::array();
  for (const pj::Member& member : record.members) {
    properties[std::string(member.name)] = type_schema(*member.type);
    if (!member.optional) {
      required.push_back(std::string(member.name));
    }
  }
  Value schema{
      {"properties", std::move(properties)}, {"required", std::move(required)}, {"type", "object"}};
  if (record.closed) {
    schema["additionalProperties"] = false;
  }
  if (!record.description.empty()) {
    schema["description"] = std::string(record.description);
  }
  return schema;
}

Value union_schema(const pj::UnionType& union_type) {
  Value variants = Value::array();
  for (const pj::RecordType* variant : union_type.variants) {
    variants.push_back(record_schema(*variant));
  }
  return Value{{"oneOf", std::move(variants)}};
}

Value definition_schema(const Definition& definition, std::string& name) {
  if (definition.enumeration != nullptr) {
    name = definition.enumeration->name;
    return enum_schema(*definition.enumeration);
  }
  if (definition.record != nullptr) {
    name = definition.record->name;
    return record_schema(*definition.record);
  }
  name = definition.union_type->name;
  return union_schema(*definition.union_type);
}

Value schema_document() {
  Value definitions = Value::object();
  for (const Definition& definition : kDefinitions) {
    std::string name;
    Value schema = definition_schema(definition, name);
    definitions[name] = std::move(schema);
  }
  Value properties = Value::object();
  Value required = Value::array();
  for (const SchemaProperty& property : kSchemaProperties) {
    properties[std::string(property.name)] = ref_to(property.definition);
    required.push_back(std::string(property.name));
  }
  return Value{{"$schema", "http://json-schema.org/draft-07/schema#"},
               {"definitions", std::move(definitions)},
               {"properties", std::move(properties)},
               {"required", std::move(required)},
               {"title", "ContractSchema"},
               {"type", "object"}};
}

Value commands_document() {
  Value commands = Value::object();
  for (const CommandContract& command : kBridgeCommands) {
    commands[std::string(command.name)] =
        Value{{"request", fmt::format("{}{}", kDocumentDefinitionsPointer, command.request->name)},
              {"result", fmt::format("{}{}", kDocumentDefinitionsPointer, command.result)}};
  }
  return commands;
}

}  // namespace

std::expected<std::string, std::string> generate_contract_document() {
  try {
    Value platforms = Value::array();
    for (const std::string_view platform : kNativePlatformValues) {
      platforms.push_back(std::string(platform));
    }
    Value document{
        {"appUrl", std::string(kAppOrigin)},
        {"authCallbackUrl", std::string(kAuthCallbackUrl)},
        {"commands", commands_document()},
        {"generatedFileWarning",
         fmt::format("Generated from {}. Do not edit manually.", kSourceFile)},
        {"platforms", std::move(platforms)},
        {"protocolVersion",
         Value{{"major", NATIVE_PROTOCOL_MAJOR}, {"minor", NATIVE_PROTOCOL_MINOR}}},
        {"schema", schema_document()},
        {"stagingAppUrl", std::string(kStagingAppOrigin)},
        {"stagingAuthCallbackUrl", std::string(kStagingAuthCallbackUrl)},
    };
    const auto unsigned_text = platform::json::write_compact_sorted(document);
    if (!unsigned_text) {
      return std::unexpected(unsigned_text.error().message);
    }
    document["contractFingerprint"] = platform::crypto::hex_encode(
        platform::crypto::sha256(platform::crypto::bytes_of(*unsigned_text)));
    auto text = platform::json::write_compact_sorted(document);
    if (!text) {
      return std::unexpected(text.error().message);
    }
    return *text + "\n";
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace pelliward::protocol
