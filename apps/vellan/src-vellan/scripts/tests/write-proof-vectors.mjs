// Regenerates the shared proof vectors: node write-proof-vectors.mjs
import { writeFileSync } from "node:fs";
import { VECTORS_PATH, computeVectors } from "./proof-vectors.mjs";

const vectors = await computeVectors();
const lines = [
  "{",
  `  "domainTag": ${JSON.stringify(vectors.domainTag)},`,
  `  "secret": ${JSON.stringify(vectors.secret)},`,
  '  "cases": [',
  vectors.cases.map((entry) => `    ${JSON.stringify(entry)}`).join(",\n"),
  "  ]",
  "}",
];
writeFileSync(VECTORS_PATH, `${lines.join("\n")}\n`);
console.log(`wrote ${VECTORS_PATH}`);
