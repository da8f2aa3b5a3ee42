-- Two copies of a small shop's database that have drifted apart: bdlocal, the shop's own
-- server (ORIGEM), and bdonline, the web shop (DESTINO). scripts/demo loads this file;
-- loading it again recreates both databases from scratch.
--
-- What a comparison of the two finds:
--   clientes          11 only in bdlocal; 12 and 13 only in bdonline
--   produtos          12 only in bdlocal; 13 only in bdonline
--   produtos_estoque  12 only in bdlocal; 13 only in bdonline (each with its stock UPDATE);
--                     product 3 has another stock value online, which is not a missing row
--   pedidos           991-1000 only in bdlocal; 5001-5004 only in bdonline
--   pedido_itens      the items of those orders, plus (10, 12) only in bdlocal and
--                     (10, 13) only in bdonline: same order, different product
--   categorias        the same on both sides
--   log_acessos       no primary key: its rows count as present while the other side has any
--   sql_sync          differs, but the tool never compares it
--   fornecedores      only in bdlocal; cupons only in bdonline: not compared
-- No enum('Y','N'), blob or binary columns: the tool cannot write those values.

SET NAMES utf8mb4;

DROP DATABASE IF EXISTS bdlocal;
DROP DATABASE IF EXISTS bdonline;
CREATE DATABASE bdlocal CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE DATABASE bdonline CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;

USE bdlocal;

CREATE TABLE categorias (
  idCategoria INT NOT NULL PRIMARY KEY,
  nome VARCHAR(60) NOT NULL,
  descricao VARCHAR(200) NULL
) ENGINE=InnoDB;

CREATE TABLE clientes (
  idCliente INT NOT NULL PRIMARY KEY,
  nome VARCHAR(100) NOT NULL,
  email VARCHAR(120) NULL,
  cidade VARCHAR(60) NOT NULL,
  uf CHAR(2) NOT NULL,
  ativo TINYINT(1) NOT NULL DEFAULT 1,
  limite_credito DECIMAL(10,2) NOT NULL DEFAULT 0,
  data_nascimento DATE NULL,
  cadastrado_em DATETIME NOT NULL,
  observacoes TEXT NULL
) ENGINE=InnoDB;

CREATE TABLE produtos (
  idProduto INT NOT NULL PRIMARY KEY,
  idCategoria INT NOT NULL,
  descricao VARCHAR(120) NOT NULL,
  unidade VARCHAR(5) NOT NULL,
  preco DECIMAL(10,2) NOT NULL,
  peso_kg DOUBLE NULL
) ENGINE=InnoDB;

CREATE TABLE produtos_estoque (
  idProduto INT NOT NULL PRIMARY KEY,
  estoque FLOAT NOT NULL,
  estoque_minimo FLOAT NOT NULL DEFAULT 0,
  atualizado_em DATETIME NULL
) ENGINE=InnoDB;

CREATE TABLE pedidos (
  idPedido INT NOT NULL PRIMARY KEY,
  idCliente INT NOT NULL,
  data_pedido DATETIME NOT NULL,
  situacao VARCHAR(20) NOT NULL,
  total DECIMAL(12,2) NOT NULL DEFAULT 0,
  entrega_prevista DATE NULL,
  hora_entrega TIME NULL,
  codigo_rastreio BIGINT UNSIGNED NULL
) ENGINE=InnoDB;

CREATE TABLE pedido_itens (
  idPedido INT NOT NULL,
  idProduto INT NOT NULL,
  quantidade SMALLINT NOT NULL,
  preco_unitario DECIMAL(10,2) NOT NULL,
  desconto FLOAT NOT NULL DEFAULT 0,
  PRIMARY KEY (idPedido, idProduto)
) ENGINE=InnoDB;

CREATE TABLE log_acessos (
  usuario VARCHAR(40) NOT NULL,
  acesso DATETIME NOT NULL,
  ip VARCHAR(15) NOT NULL,
  pagina VARCHAR(120) NULL
) ENGINE=InnoDB;

CREATE TABLE sql_sync (
  idSync INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  tabela VARCHAR(64) NOT NULL,
  operacao VARCHAR(10) NOT NULL,
  registrado_em DATETIME NOT NULL
) ENGINE=InnoDB;

-- Rows both sides share.

INSERT INTO categorias VALUES
  (1, 'Padaria', 'Pães, bolos e salgados assados no dia'),
  (2, 'Laticínios', 'Leite, queijos, iogurtes e manteiga'),
  (3, 'Bebidas', NULL),
  (4, 'Hortifrúti', 'Frutas, verduras e legumes'),
  (5, 'Mercearia', 'Grãos, farinhas, açúcar e café'),
  (6, 'Higiene & Limpeza', NULL);

INSERT INTO clientes VALUES
  (1, 'José da Silva', 'jose.silva@exemplo.com.br', 'São Paulo', 'SP', 1, 1500.00, '1978-03-14', '2019-05-02 10:15:00', NULL),
  (2, 'Maria Conceição Antunes', 'maria.antunes@exemplo.com.br', 'Belo Horizonte', 'MG', 1, 800.00, '1985-11-30', '2019-06-18 16:40:12', 'Prefere entrega à tarde'),
  (3, 'João Gonçalves', NULL, 'Curitiba', 'PR', 1, 0.00, NULL, '2020-01-07 09:00:00', NULL),
  (4, 'Ana Luísa Brandão', 'ana.brandao@exemplo.com.br', 'Florianópolis', 'SC', 0, 250.50, '1992-07-21', '2020-02-29 12:00:00', 'Conta encerrada a pedido'),
  (5, 'Antônio Araújo', 'antonio@exemplo.com.br', 'Maceió', 'AL', 1, 3200.00, '1969-12-01', '2020-08-11 08:05:33', NULL),
  (6, 'Fernanda Lima Câmara', 'fernanda.camara@exemplo.com.br', 'Goiânia', 'GO', 1, 120.00, NULL, '2021-03-03 14:22:10', NULL),
  (7, 'Sebastião Guimarães', NULL, 'Ribeirão Preto', 'SP', 1, 450.00, '1958-04-09', '2021-09-15 17:45:00', 'Cliente desde a inauguração'),
  (8, 'Lúcia Helena Peçanha', 'lucia.pecanha@exemplo.com.br', 'Niterói', 'RJ', 1, 990.90, '1981-10-10', '2022-01-20 11:11:11', NULL),
  (9, 'Caio Ávila', 'caio.avila@exemplo.com.br', 'Porto Alegre', 'RS', 1, 75.25, '2001-02-28', '2022-06-06 06:06:06', NULL),
  (10, 'Mônica Irene Vieira', 'monica.vieira@exemplo.com.br', 'Belém', 'PA', 1, 600.00, '1990-05-17', '2023-04-01 09:30:00', 'Pede nota fiscal com CPF');

INSERT INTO produtos VALUES
  (1, 1, 'Pão francês', 'kg', 14.90, 1),
  (2, 1, 'Pão de queijo congelado 1 kg', 'pct', 27.50, 1.02),
  (3, 2, 'Leite integral 1 L', 'un', 5.49, 1.03),
  (4, 2, 'Queijo minas frescal', 'kg', 42.00, 1),
  (5, 3, 'Café torrado e moído 500 g', 'pct', 18.75, 0.5),
  (6, 3, 'Suco de maracujá 1 L', 'un', 9.99, 1.05),
  (7, 4, 'Banana-prata', 'kg', 6.98, 1),
  (8, 4, 'Maçã gala', 'kg', 11.49, 1),
  (9, 5, 'Açúcar cristal 5 kg', 'pct', 24.90, 5),
  (10, 5, 'Feijão carioca 1 kg', 'pct', 8.79, 1),
  (11, 6, 'Sabão em pó 1,6 kg', 'cx', 21.30, 1.6);

INSERT INTO produtos_estoque VALUES
  (1, 35.5, 10, '2024-05-01 07:00:00'),
  (2, 48, 12, '2024-05-01 07:00:00'),
  (3, 120, 24, '2024-05-01 07:00:00'),
  (4, 8.25, 2, '2024-05-01 07:00:00'),
  (5, 60, 15, '2024-05-01 07:00:00'),
  (6, 33, 6, NULL),
  (7, 41.75, 10, '2024-05-01 07:00:00'),
  (8, 27.3, 10, '2024-05-01 07:00:00'),
  (9, 15, 5, '2024-05-01 07:00:00'),
  (10, 90, 20, '2024-05-01 07:00:00'),
  (11, 22, 4, '2024-05-01 07:00:00');

-- 1000 orders with two items each, so that the progress bars have something to show.
CREATE TEMPORARY TABLE numeros (n INT NOT NULL PRIMARY KEY);
INSERT INTO numeros
SELECT 1 + u.d + 10 * t.d + 100 * c.d
FROM (SELECT 0 AS d UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4
      UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL SELECT 9) u
CROSS JOIN (SELECT 0 AS d UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4
      UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL SELECT 9) t
CROSS JOIN (SELECT 0 AS d UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4
      UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL SELECT 9) c;

INSERT INTO pedidos (idPedido, idCliente, data_pedido, situacao, entrega_prevista, hora_entrega, codigo_rastreio)
SELECT n,
       1 + n % 10,
       TIMESTAMP('2024-01-02 08:00:00') + INTERVAL n * 397 MINUTE,
       ELT(1 + n % 4, 'Entregue', 'Enviado', 'Em separação', 'Cancelado'),
       DATE(TIMESTAMP('2024-01-02 08:00:00') + INTERVAL n * 397 MINUTE) + INTERVAL 2 + n % 3 DAY,
       IF(n % 3 = 0, NULL, SEC_TO_TIME(28800 + (n % 10) * 1800)),
       IF(n % 4 = 3, NULL, 700000000000 + n * 7919)
FROM numeros;

-- Two different products per order: 1 + n % 11 and 1 + (n + 5) % 11 never coincide.
INSERT INTO pedido_itens
SELECT n, 1 + n % 11, 1 + n % 5, 0, IF(n % 7 = 0, 5, 0) FROM numeros
UNION ALL
SELECT n, 1 + (n + 5) % 11, 1 + n % 3, 0, IF(n % 9 = 0, 2.5, 0) FROM numeros;
UPDATE pedido_itens i JOIN produtos p ON p.idProduto = i.idProduto SET i.preco_unitario = p.preco;
UPDATE pedidos p
JOIN (SELECT idPedido, SUM(quantidade * preco_unitario * (1 - desconto / 100)) AS soma
      FROM pedido_itens GROUP BY idPedido) i ON i.idPedido = p.idPedido
SET p.total = ROUND(i.soma, 2);
DROP TEMPORARY TABLE numeros;

INSERT INTO log_acessos VALUES
  ('jose.silva', '2024-05-02 09:12:44', '10.0.0.15', '/pedidos'),
  ('maria.antunes', '2024-05-02 09:30:02', '10.0.0.22', '/clientes?busca=Conceição'),
  ('caixa01', '2024-05-02 10:00:00', '10.0.0.101', NULL);

-- Everything so far is what both sides hold.
CREATE TABLE bdonline.categorias LIKE bdlocal.categorias;
CREATE TABLE bdonline.clientes LIKE bdlocal.clientes;
CREATE TABLE bdonline.produtos LIKE bdlocal.produtos;
CREATE TABLE bdonline.produtos_estoque LIKE bdlocal.produtos_estoque;
CREATE TABLE bdonline.pedidos LIKE bdlocal.pedidos;
CREATE TABLE bdonline.pedido_itens LIKE bdlocal.pedido_itens;
CREATE TABLE bdonline.log_acessos LIKE bdlocal.log_acessos;
CREATE TABLE bdonline.sql_sync LIKE bdlocal.sql_sync;
INSERT INTO bdonline.categorias SELECT * FROM bdlocal.categorias;
INSERT INTO bdonline.clientes SELECT * FROM bdlocal.clientes;
INSERT INTO bdonline.produtos SELECT * FROM bdlocal.produtos;
INSERT INTO bdonline.produtos_estoque SELECT * FROM bdlocal.produtos_estoque;
INSERT INTO bdonline.pedidos SELECT * FROM bdlocal.pedidos;
INSERT INTO bdonline.pedido_itens SELECT * FROM bdlocal.pedido_itens;

-- Only in bdlocal: sales at the counter that were never sent to the web shop.

INSERT INTO clientes VALUES
  (11, 'Conceição D''Ávila & Filhos Ltda.', 'compras@davila.com.br', 'Salvador', 'BA', 1, 5000.00, NULL, '2024-04-30 18:02:45',
   'Entregar na "doca 2".\nCaminho da pasta: C:\\Pedidos\\Ávila');

INSERT INTO produtos VALUES (12, 2, 'Requeijão cremoso 200 g', 'un', 7.89, 0.2);
INSERT INTO produtos_estoque VALUES (12, 18.5, 6, '2024-05-02 07:30:00');

DELETE FROM bdonline.pedido_itens WHERE idPedido > 990;
DELETE FROM bdonline.pedidos WHERE idPedido > 990;
INSERT INTO pedido_itens VALUES (10, 12, 2, 7.89, 0);

INSERT INTO log_acessos VALUES ('caixa02', '2024-05-02 18:45:10', '10.0.0.102', '/caixa/fechamento');

INSERT INTO sql_sync (tabela, operacao, registrado_em) VALUES
  ('clientes', 'INSERT', '2024-04-30 18:02:45'),
  ('produtos', 'INSERT', '2024-05-02 07:30:00');

CREATE TABLE fornecedores (
  idFornecedor INT NOT NULL PRIMARY KEY,
  razao_social VARCHAR(120) NOT NULL,
  cnpj CHAR(18) NOT NULL,
  cidade VARCHAR(60) NOT NULL
) ENGINE=InnoDB;
INSERT INTO fornecedores VALUES
  (1, 'Laticínios Serra Azul S.A.', '12.345.678/0001-90', 'Juiz de Fora'),
  (2, 'Moinho São Jorge Ltda.', '98.765.432/0001-10', 'Ponta Grossa');

-- Only in bdonline: the web shop's own customers, products and orders.

USE bdonline;

INSERT INTO clientes VALUES
  (12, 'Zoë Müller', 'zoe.muller@exemplo.de', 'Blumenau', 'SC', 1, 300.00, '1995-09-09', '2024-05-01 22:10:00', 'Cadastro pelo site 🛒'),
  (13, 'Thiago Nóbrega', NULL, 'João Pessoa', 'PB', 1, 0.00, NULL, '2024-05-02 07:55:21', NULL);

INSERT INTO produtos VALUES (13, 3, 'Água de coco 1 L', 'un', 12.40, 1.04);
INSERT INTO produtos_estoque VALUES (13, 40, 8, '2024-05-02 08:00:00');
UPDATE produtos_estoque SET estoque = 117, atualizado_em = '2024-05-02 09:15:00' WHERE idProduto = 3;

INSERT INTO pedidos VALUES
  (5001, 12, '2024-05-01 22:12:30', 'Em separação', 40.23, '2024-05-04', '14:00:00', 700000100001),
  (5002, 13, '2024-05-02 08:01:02', 'Enviado', 24.80, '2024-05-03', NULL, 700000100002),
  (5003, 1, '2024-05-02 08:30:00', 'Cancelado', 5.49, NULL, NULL, NULL),
  (5004, 8, '2024-05-02 09:05:47', 'Em separação', 68.61, '2024-05-05', '09:30:00', 700000100004);
INSERT INTO pedido_itens VALUES
  (5001, 13, 2, 12.40, 0),
  (5001, 3, 1, 5.49, 0),
  (5001, 6, 1, 9.99, 0.5),
  (5002, 13, 2, 12.40, 0),
  (5003, 3, 1, 5.49, 0),
  (5004, 4, 1, 42.00, 0),
  (5004, 2, 1, 27.50, 3.25),
  (10, 13, 1, 12.40, 0);

INSERT INTO log_acessos VALUES
  ('zoe.muller', '2024-05-01 22:09:12', '127.0.0.1', '/cadastro'),
  ('anônimo', '2024-05-02 07:50:00', '127.0.0.1', '/produtos?categoria=Bebidas');

INSERT INTO sql_sync (tabela, operacao, registrado_em) VALUES
  ('pedidos', 'INSERT', '2024-05-01 22:12:30');

CREATE TABLE cupons (
  codigo VARCHAR(20) NOT NULL PRIMARY KEY,
  desconto_percentual DECIMAL(5,2) NOT NULL,
  validade DATE NULL
) ENGINE=InnoDB;
INSERT INTO cupons VALUES
  ('BEMVINDO10', 10.00, '2024-12-31'),
  ('FRETEGRÁTIS', 100.00, NULL);
