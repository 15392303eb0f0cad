# Times FTS5 MATCH for repeated and distinct terms: python3 fts_caps.py
import random, sqlite3, time
random.seed(7)
words = [''.join(random.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(random.randint(3, 8))) for _ in range(5000)]
c = sqlite3.connect(':memory:')
c.execute("CREATE VIRTUAL TABLE entities_fts USING fts5(name, path, description, notes, sourceName, creator, "
          "contentTags, inferredTagsText, inferredDescription, inferredOcrText, tokenize='unicode61 remove_diacritics 2')")
c.executemany("INSERT INTO entities_fts(name, path, description) VALUES (?, ?, ?)",
              [(' '.join(random.choice(words) for _ in range(3)) + ' img', '/lib/' + random.choice(words),
                ' '.join(random.choice(words) for _ in range(8))) for _ in range(100000)])
F = '{name path description notes sourceName creator contentTags}'
def run(terms, op):
    m = F + ' : (' + op.join('"%s"*' % t for t in terms) + ')'
    t = time.perf_counter()
    c.execute("SELECT count(*) FROM entities_fts WHERE entities_fts MATCH ?", (m,)).fetchone()
    return time.perf_counter() - t
print('img once', run(['img'], ' '))
print('img x1000', run(['img'] * 1000, ' '))
for k in (16, 64, 256):
    print(k, 'distinct OR', run(words[:k], ' OR '))
