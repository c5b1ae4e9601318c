--
-- PostgreSQL database dump
--

\restrict ZvdQEPf2KK120YEdOglorGqxKlZgzYh57gw3W02KhDZiESBIAAhDmcZKS6oX3Bu

-- Dumped from database version 15.18 (Debian 15.18-0+deb12u1)
-- Dumped by pg_dump version 15.18 (Debian 15.18-0+deb12u1)

SET statement_timeout = 0;
SET lock_timeout = 0;
SET idle_in_transaction_session_timeout = 0;
SET client_encoding = 'UTF8';
SET standard_conforming_strings = on;
SELECT pg_catalog.set_config('search_path', '', false);
SET check_function_bodies = false;
SET xmloption = content;
SET client_min_messages = warning;
SET row_security = off;

--
-- Name: events_append_only(); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.events_append_only() RETURNS trigger
    LANGUAGE plpgsql
    AS $$ BEGIN RAISE EXCEPTION 'events are append-only'; END $$;


SET default_tablespace = '';

SET default_table_access_method = heap;

--
-- Name: batches; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.batches (
    id bigint NOT NULL,
    template_sha256 text NOT NULL,
    station text NOT NULL,
    created_at text NOT NULL,
    count bigint NOT NULL
);


--
-- Name: counters; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.counters (
    name text NOT NULL,
    value bigint NOT NULL
);


--
-- Name: devices; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.devices (
    id bigint NOT NULL,
    extended_address text NOT NULL,
    address_key bigint NOT NULL,
    installcode text NOT NULL,
    installcode_crc text NOT NULL,
    block_checksum text NOT NULL,
    device_type text NOT NULL,
    template_sha256 text NOT NULL,
    station text NOT NULL,
    batch_id bigint,
    issued_at text NOT NULL,
    state text NOT NULL,
    void_reason text,
    template_block_sha256 text,
    readback_sha256 text,
    outside_ranges bigint DEFAULT 0 NOT NULL,
    voided_at text,
    void_operator text,
    CONSTRAINT devices_state_check CHECK ((state = ANY (ARRAY['issued'::text, 'programmed'::text, 'labelled'::text, 'shipped'::text, 'void'::text])))
);


--
-- Name: events; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.events (
    id bigint NOT NULL,
    at text NOT NULL,
    extended_address text NOT NULL,
    event text NOT NULL,
    station text NOT NULL,
    operator_name text NOT NULL,
    detail text NOT NULL,
    evidence_sha256 text,
    synthesised bigint NOT NULL
);


--
-- Name: ranges; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.ranges (
    id bigint NOT NULL,
    name text NOT NULL,
    first_address text NOT NULL,
    last_address text NOT NULL,
    first_key bigint NOT NULL,
    last_key bigint NOT NULL,
    next_address text
);


--
-- Name: registry_meta; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.registry_meta (
    name text NOT NULL,
    value text NOT NULL
);


--
-- Data for Name: batches; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.batches VALUES (1, 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 'station-1', '2027-01-04T20:16:49Z', 3);


--
-- Data for Name: counters; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.counters VALUES ('ranges', 1);
INSERT INTO public.counters VALUES ('batches', 1);
INSERT INTO public.counters VALUES ('devices', 5);
INSERT INTO public.counters VALUES ('events', 8);


--
-- Data for Name: devices; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.devices VALUES (2, '00124B0001000050', -9218223023885123504, '04F68A561E0B55CBB193CFF8EE2FB21A', 'F32C', 'CB4E76D1', 'smart_plug', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 'station-2', NULL, '2027-01-04T20:16:49Z', 'issued', NULL, '585536ff983b03c627a05550796bb6eb22b2e2527a64506db204aba57cb7460a', NULL, 0, NULL, NULL);
INSERT INTO public.devices VALUES (4, '00124B0001000002', -9218223023885123582, 'F9F0462F8A3FEF8B5CA0B6B9CAFCBED8', '3C18', '854C1854', 'smart_plug', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 'station-1', 1, '2027-01-04T20:16:49Z', 'issued', NULL, '585536ff983b03c627a05550796bb6eb22b2e2527a64506db204aba57cb7460a', NULL, 0, NULL, NULL);
INSERT INTO public.devices VALUES (5, '00124B0001000003', -9218223023885123581, '2FD3966D8E93B90CF0DEF791816027EB', '9FD2', 'A442E33D', 'smart_plug', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 'station-1', 1, '2027-01-04T20:16:49Z', 'issued', NULL, '585536ff983b03c627a05550796bb6eb22b2e2527a64506db204aba57cb7460a', NULL, 0, NULL, NULL);
INSERT INTO public.devices VALUES (3, '00124B0001000001', -9218223023885123583, '9F87C0182A3FE03F6A180B29207BA058', 'E90D', 'E8E8FD88', 'smart_plug', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 'station-1', 1, '2027-01-04T20:16:49Z', 'void', 'flash failed, board scrapped', '585536ff983b03c627a05550796bb6eb22b2e2527a64506db204aba57cb7460a', NULL, 0, '2027-01-04T20:16:49Z', 'ann');
INSERT INTO public.devices VALUES (1, '00124B0001000000', -9218223023885123584, 'CBD1F4B3A9C74D391110E16028E893F5', '2FEE', 'BC438706', 'smart_plug', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 'station-1', NULL, '2027-01-04T20:16:49Z', 'programmed', NULL, '585536ff983b03c627a05550796bb6eb22b2e2527a64506db204aba57cb7460a', '94d9dde839bf0e0afe1de0e5a8f2679aa0ccd0202d6d9f38f4e0276e5491f2df', 0, NULL, NULL);


--
-- Data for Name: events; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.events VALUES (1, '2027-01-04T20:16:49Z', '00124B0001000000', 'issued', 'station-1', '', 'issue', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 0);
INSERT INTO public.events VALUES (2, '2027-01-04T20:16:49Z', '00124B0001000050', 'issued', 'station-2', '', 'issue', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 0);
INSERT INTO public.events VALUES (3, '2027-01-04T20:16:49Z', '00124B0001000001', 'issued', 'station-1', '', 'batch 1', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 0);
INSERT INTO public.events VALUES (4, '2027-01-04T20:16:49Z', '00124B0001000002', 'issued', 'station-1', '', 'batch 1', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 0);
INSERT INTO public.events VALUES (5, '2027-01-04T20:16:49Z', '00124B0001000003', 'issued', 'station-1', '', 'batch 1', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 0);
INSERT INTO public.events VALUES (6, '2027-01-04T20:16:49Z', '00124B0001000001', 'void', 'vm', 'ann', 'flash failed, board scrapped', NULL, 0);
INSERT INTO public.events VALUES (7, '2027-01-04T20:16:49Z', '00124B0001000000', 'programmed', 'station-1', 'bob', 'the readback matches the record', '94d9dde839bf0e0afe1de0e5a8f2679aa0ccd0202d6d9f38f4e0276e5491f2df', 0);
INSERT INTO public.events VALUES (8, '2027-01-04T20:16:49Z', '00124B0001000050', 'confirm-refused', 'station-2', 'bob', 'the block is invalid: block_checksum: stored 0xCB4E76D1, computed 0x34806193', 'dd50edc880faffd8576164f4ffac56aefcefef0429f96fdd4c01055edc628d6c', 0);


--
-- Data for Name: ranges; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.ranges VALUES (1, 'line-a', '00124B0001000000', '00124B0001000063', -9218223023885123584, -9218223023885123485, '00124B0001000004');


--
-- Data for Name: registry_meta; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.registry_meta VALUES ('events_guards', '2');
INSERT INTO public.registry_meta VALUES ('schema_version', '2');


--
-- Name: batches batches_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.batches
    ADD CONSTRAINT batches_pkey PRIMARY KEY (id);


--
-- Name: counters counters_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.counters
    ADD CONSTRAINT counters_pkey PRIMARY KEY (name);


--
-- Name: devices devices_extended_address_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.devices
    ADD CONSTRAINT devices_extended_address_key UNIQUE (extended_address);


--
-- Name: devices devices_installcode_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.devices
    ADD CONSTRAINT devices_installcode_key UNIQUE (installcode);


--
-- Name: devices devices_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.devices
    ADD CONSTRAINT devices_pkey PRIMARY KEY (id);


--
-- Name: events events_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.events
    ADD CONSTRAINT events_pkey PRIMARY KEY (id);


--
-- Name: ranges ranges_name_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.ranges
    ADD CONSTRAINT ranges_name_key UNIQUE (name);


--
-- Name: ranges ranges_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.ranges
    ADD CONSTRAINT ranges_pkey PRIMARY KEY (id);


--
-- Name: registry_meta registry_meta_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.registry_meta
    ADD CONSTRAINT registry_meta_pkey PRIMARY KEY (name);


--
-- Name: devices_address_key_index; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX devices_address_key_index ON public.devices USING btree (address_key);


--
-- Name: devices_batch_index; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX devices_batch_index ON public.devices USING btree (batch_id);


--
-- Name: devices_batch_state_index; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX devices_batch_state_index ON public.devices USING btree (batch_id, state);


--
-- Name: devices_stale_index; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX devices_stale_index ON public.devices USING btree (state, issued_at COLLATE "C");


--
-- Name: devices_state_index; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX devices_state_index ON public.devices USING btree (state);


--
-- Name: devices_station_state_index; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX devices_station_state_index ON public.devices USING btree (station, state);


--
-- Name: events_address_index; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX events_address_index ON public.events USING btree (extended_address);


--
-- Name: events events_append_only; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER events_append_only BEFORE DELETE OR UPDATE ON public.events FOR EACH ROW EXECUTE FUNCTION public.events_append_only();


--
-- Name: events events_no_truncate; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER events_no_truncate BEFORE TRUNCATE ON public.events FOR EACH STATEMENT EXECUTE FUNCTION public.events_append_only();


--
-- Name: devices devices_batch_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.devices
    ADD CONSTRAINT devices_batch_id_fkey FOREIGN KEY (batch_id) REFERENCES public.batches(id);


--
-- PostgreSQL database dump complete
--

\unrestrict ZvdQEPf2KK120YEdOglorGqxKlZgzYh57gw3W02KhDZiESBIAAhDmcZKS6oX3Bu

