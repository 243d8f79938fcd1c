# Random regular expressions in the engine's dialect, with inputs, for
# expected.js to match in V8: python3 make_cases.py SEED COUNT LONG > cases.tsv
import random
import sys

random.seed(int(sys.argv[1]))
count = int(sys.argv[2])
long_inputs = sys.argv[3] == "1"
atoms = ['a', 'b', 'A', '\\x2e', '[ab]', '[^a]', '.', '\\w', '\\W', '[\\x61-\\x62]', '\\-']
quants = ['*', '+', '?', '{0,2}', '{1}', '{2,}', '{0}', '{1,3}']
depth_limit = 4 if long_inputs else 3


def quantified(s):
    return s + random.choice(quants) + ('?' if random.random() < 0.3 else '')


def term(d):
    r = random.random()
    if d < depth_limit and r < 0.35:
        kind = random.choice(['(', '(?:', '(?=', '(?!', '(?<=', '(?<!'])
        s = kind + disjunction(d + 1) + ')'
        return quantified(s) if kind in ('(', '(?:') and random.random() < 0.5 else s
    if r < 0.45:
        return random.choice(['^', '$', '\\b', '\\B'])
    if r < 0.52:
        return '(?:)' if long_inputs else '\\' + str(random.randint(1, 3))
    s = random.choice(atoms)
    return quantified(s) if random.random() < 0.4 else s


def alternative(d):
    return ''.join(term(d) for _ in range(random.randint(0, 3)))


def disjunction(d):
    s = alternative(d)
    while random.random() < 0.3:
        s += '|' + alternative(d)
    return s


for _ in range(count):
    expression = disjunction(0)
    icase = random.random() < 0.2
    for _ in range(4):
        n = random.randint(0, 14 if long_inputs else 6)
        text = ''.join(random.choice('aabA._-') for _ in range(n))
        print(f"{expression}\t{int(icase)}\t{text}")
