// Reads [[input, base or null], ...] from standard input and writes, for each pair, the href that
// Node's URL gives, or null where it throws.
const chunks = [];
process.stdin.on('data', (c) => chunks.push(c));
process.stdin.on('end', () => {
  const cases = JSON.parse(Buffer.concat(chunks).toString('utf8'));
  const out = cases.map(([input, base]) => {
    try {
      return (base === null ? new URL(input) : new URL(input, base)).href;
    } catch {
      return null;
    }
  });
  process.stdout.write(JSON.stringify(out));
});
